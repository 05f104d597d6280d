// What the subcommands of sat-host share: the error and exit conventions,
// the common options, and running one challenge and reporting it.
//
// Exit statuses: 0 when the command did its work (a call that returned, with
// whatever result); 2 for a usage error or a bad input file (nothing is run);
// 87, 86 or 128 + signal when the module's call ended its process (fuel
// exhaustion, a refused allocation, a crash), as if it had run in the tool;
// 124 when the call's time limit (--timeout) was up and it was killed.
// bench: 130 when a signal stopped the batch, 74 when its result file could
// not be written (a full disk); report: 1 when runs of the batch are missing.
// solve --format competition exits as SAT solvers do instead: 10 with a model
// that satisfies every clause, otherwise 0 (competition_output.hpp).
#pragma once

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"
#include "host/model/run_result.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_handle.hpp"

#include <CLI/CLI.hpp>

namespace cli {

inline constexpr int kUsageExitStatus = 2;
inline constexpr int kTimedOutExitStatus = 124;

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
// to its exit status.  An unknown option is answered with the nearest known
// ones of its command ("did you mean --seeds or --base-seed?").
int run_tool(CLI::App& app, int argc, char** argv);

// The tool's short usage, what `sat-host --help` and `sat-host help` lead with.
extern const char* const kQuickStart;

// The options of `command` nearest to the misspelt `given` ("--seed" in
// bench: --seeds, --base-seed), nearest first, at most three.
std::vector<std::string> nearest_options(const CLI::App& command, const std::string& given);

// --module PATH, defaulting to the module built beside the tool.
CLI::Option* add_module_option(CLI::App& command, std::string& path);

// --seed HEX: 64 hex digits, byte 0 first; checked when parsed.
CLI::Option* add_seed_option(CLI::App& command, std::string& hex);

// --seed-number N, the other way to give the seed of `seed_option`: N in
// decimal, stored into bytes 0-7 little-endian, bytes 8-31 zero.
CLI::Option* add_seed_number_option(CLI::App& command, std::uint64_t& number, CLI::Option* seed_option);

// The seed of --seed HEX or --seed-number N, whichever was given.
std::optional<host::Seed> given_seed(const CLI::Option* seed_option, const std::string& hex,
                                     const CLI::Option* number_option, std::uint64_t number);

// The seed whose bytes 0-7 hold `number` little-endian, the rest zero.
host::Seed seed_of_number(std::uint64_t number);

// --timeout SECONDS: a wall-clock limit per run, a positive decimal number.
CLI::Option* add_timeout_option(CLI::App& command, std::optional<double>& seconds);

// --solutions all|last|none: the recorded solutions a JSON report keeps as
// text (every report keeps the SHA-256 of each).
CLI::Option* add_solutions_option(CLI::App& command, std::string& kept);

// --group track|folder|file (rows of the summary) and --csv FILE (the
// summary as CSV), for bench and report.
void add_group_options(CLI::App& command, std::string& group, std::string& csv);

// --max-decompressed-bytes BYTES: how much one compressed input may expand
// to (applies to every input the command reads).
void add_decompressed_limit_option(CLI::App& command);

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
  // --memory-limit when given, else the default cap (kDefaultMemoryLimit).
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

// A UsageError when the file `output` would be written over is one of
// `inputs` (the same file by another name included); `option` names the
// output's option in the message.  Empty names are skipped.
void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& inputs, const char* option);

// One challenge to run and how to report it.
struct RunRequest {
  std::string module_path;
  const host::Formula* formula = nullptr;
  host::Seed seed{};
  host::CallOptions call;
  bool json = false;
  bool competition = false;                                       // the SAT competition's form instead of the summary
  bool in_process = false;                                        // call in the tool's own process instead of a child
  bool list_solutions = false;                                    // the summary shows every recorded solution
  host::SolutionsKept solutions_kept = host::SolutionsKept::all;  // of the JSON report
  double read_seconds = 0;  // how long reading the challenge took, for phase_seconds
};

// Runs the request and prints its report (JSON, or the summary after the
// module's own output); returns the tool's exit status for it, and the run
// itself through `run_out` when given.
int run_and_report(const RunRequest& request, host::IsolatedRun* run_out = nullptr);

}  // namespace cli
