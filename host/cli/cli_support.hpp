// What the subcommands of sat-host share: the error and exit conventions,
// the common options, and running one challenge and reporting it.
//
// Exit statuses: 0 when the command did its work (a call that returned, with
// whatever result); 2 for a usage error or a bad input file (nothing is run);
// 87, 86 or 128 + signal when the module's call ended its process (fuel
// exhaustion, a refused allocation, a crash), as if it had run in the tool.
#pragma once

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"
#include "host/model/run_result.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_handle.hpp"

#include <CLI/CLI.hpp>

namespace cli {

inline constexpr int kUsageExitStatus = 2;

// A usage error or a bad input file: the tool prints the message (as it
// stands: write it whole) and exits with status 2.
class UsageError : public host::HostError {
 public:
  using host::HostError::HostError;
};

// Ends the tool with `status` once the command has written its output.
struct ExitWith {
  int status;
};

// Parses the command line, runs the chosen subcommand and maps every error
// to its exit status.
int run_tool(CLI::App& app, int argc, char** argv);

// --module PATH, defaulting to the module built beside the tool.
CLI::Option* add_module_option(CLI::App& command, std::string& path);

// --seed HEX: 64 hex digits, byte 0 first; checked when parsed.
CLI::Option* add_seed_option(CLI::App& command, std::string& hex);

// The options of a module call that solve and bench share: --fuel,
// --hyperparameters, --memory-limit and --on-alloc-failure.
struct CallOptionValues {
  std::int64_t fuel = host::kDefaultFuelBudget;
  std::string hyperparameters;
  std::uint64_t memory_limit = 0;
  std::string on_alloc_failure = "exit";

  CLI::Option* hyperparameters_option = nullptr;
  CLI::Option* memory_limit_option = nullptr;

  // --hyperparameters when given.
  std::optional<std::string> hyperparameters_text() const;
  // --memory-limit when given.
  std::optional<std::uint64_t> memory_limit_bytes() const;
  bool unwind_on_alloc_failure() const { return on_alloc_failure == "unwind"; }
};

// Registers the shared call options on `command`, filling `values`: --fuel
// from 0 to 2^63 - 1, --memory-limit from 0 to 2^64 - 1, both read as
// integer_option.hpp reads every integer option.
void add_call_options(CLI::App& command, CallOptionValues& values);

// The seed of a --seed value already checked by its option.
host::Seed seed_from_option(const std::string& hex);

// Loads a module; a module that cannot be loaded is a UsageError.
std::unique_ptr<host::ModuleHandle> load_module(const std::string& path);

// The whole content of a file; an unreadable one is a UsageError naming `what`.
std::string read_text_file(const std::string& path, const char* what);

// One challenge to run and how to report it.
struct RunRequest {
  std::string module_path;
  const host::Formula* formula = nullptr;
  host::Seed seed{};
  host::CallOptions call;
  bool json = false;
  bool in_process = false;  // call in the tool's own process instead of a child
  bool list_solutions = false;  // the summary shows every recorded solution
};

// Runs the request and prints its report (JSON, or the summary after the
// module's own output); returns the tool's exit status for it, and the run
// itself through `run_out` when given.
int run_and_report(const RunRequest& request, host::IsolatedRun* run_out = nullptr);

}  // namespace cli
