#include "host/cli/cli_support.hpp"

#include "host/cli/integer_option.hpp"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "host/model/input_source.hpp"
#include "host/model/seed_hex.hpp"
#include "host/report/run_json.hpp"
#include "host/runtime/host_allocator.hpp"

namespace cli {
namespace {

// What the tool exits with after a run, mirroring how the call ended.
int exit_status_for(const host::IsolatedRun& run) {
  switch (run.outcome) {
    case host::RunOutcome::completed:
      return 0;
    case host::RunOutcome::out_of_fuel:
      return BRENMAR_FUEL_EXHAUSTED_STATUS;
    case host::RunOutcome::allocation_failure:
      return host::kAllocFailureExitStatus;
    case host::RunOutcome::crashed:
      break;
  }
  if (run.term_signal != 0) return 128 + run.term_signal;
  return run.exit_status != 0 ? run.exit_status : 1;
}

}  // namespace

int run_tool(CLI::App& app, int argc, char** argv) {
  // CLI11 would only say that a subcommand is required; name the stray word.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    std::string known;
    bool found = false;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      found = found || command->get_name() == word;
      known += (known.empty() ? "" : ", ") + command->get_name();
    }
    if (!found) {
      std::fprintf(stderr, "sat-host: unknown subcommand '%s' (the subcommands: %s)\n", word.c_str(), known.c_str());
      return kUsageExitStatus;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help is a ParseError of status 0; every other one is a usage error.
    return app.exit(error) == 0 ? 0 : kUsageExitStatus;
  } catch (const UsageError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return kUsageExitStatus;
  } catch (const ExitWith& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "sat-host: %s\n", error.what());
    return 1;
  }
  return 0;
}

CLI::Option* add_module_option(CLI::App& command, std::string& path) {
  path = host::default_module_path();
  return command.add_option("--module", path, "The solver module to load")->type_name("PATH")->capture_default_str();
}

CLI::Option* add_seed_option(CLI::App& command, std::string& hex) {
  const CLI::Validator seed_hex(
      [](std::string& text) {
        return host::parse_seed_hex(text) ? std::string() : std::string("expected 64 hex digits (32 bytes, byte 0 first)");
      },
      "");
  return command.add_option("--seed", hex, "The challenge seed: 64 hex digits, byte 0 first")
      ->check(seed_hex)
      ->type_name("HEX");
}

std::optional<std::string> CallOptionValues::hyperparameters_text() const {
  if (hyperparameters_option == nullptr || hyperparameters_option->count() == 0) return std::nullopt;
  return hyperparameters;
}

std::optional<std::uint64_t> CallOptionValues::memory_limit_bytes() const {
  if (memory_limit_option == nullptr || memory_limit_option->count() == 0) return std::nullopt;
  return memory_limit;
}

void add_call_options(CLI::App& command, CallOptionValues& values) {
  add_integer_option<std::int64_t>(command, "--fuel", values.fuel,
                                   "The fuel budget, stored into __fuel_remaining before every call", 0)
      ->type_name("N")
      ->capture_default_str();
  values.hyperparameters_option =
      command.add_option("--hyperparameters", values.hyperparameters, "The hyperparameter text (a JSON object)")
          ->type_name("TEXT");
  values.memory_limit_option =
      add_integer_option<std::uint64_t>(command, "--memory-limit", values.memory_limit,
                                        "Refuse module allocations beyond this many live bytes")
          ->type_name("BYTES");
  command.add_option("--on-alloc-failure", values.on_alloc_failure,
                     "What a refused allocation does: end the call's process (exit, status 86) or raise a fault "
                     "that the module contains (unwind)")
      ->check(CLI::IsMember({"exit", "unwind"}))
      ->capture_default_str();
}

host::Seed seed_from_option(const std::string& hex) { return host::parse_seed_hex(hex).value(); }

std::unique_ptr<host::ModuleHandle> load_module(const std::string& path) {
  try {
    return std::make_unique<host::ModuleHandle>(path);
  } catch (const host::HostError& error) {
    throw UsageError(std::string("sat-host: ") + error.what());
  }
}

std::string read_text_file(const std::string& path, const char* what) {
  try {
    return host::read_whole_input(path);
  } catch (const host::InputError& error) {
    throw UsageError(std::string("sat-host: cannot read the ") + what + " file " + path + ": " + error.reason());
  }
}

int run_and_report(const RunRequest& request, host::IsolatedRun* run_out) {
  const auto module = load_module(request.module_path);
  const host::ChallengeLayout layout(*request.formula, request.seed);
  host::IsolatedRun run =
      request.in_process ? host::completed_run(host::call_entry_point(*module, *layout.challenge(), request.call))
                         : host::call_in_child(*module, *layout.challenge(), request.call);
  const host::RunSubject subject{request.module_path, request.formula, request.seed, request.call.fuel_budget};

  if (request.json) {
    // Module output and error texts are not guaranteed UTF-8; bad bytes are replaced.
    const std::string text =
        host::run_json(subject, run).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  } else {
    // The module's own output first, verbatim: after fuel exhaustion it is the
    // signature line, exactly as the module printed it.
    std::fwrite(run.module_stdout.data(), 1, run.module_stdout.size(), stdout);
    if (run.outcome == host::RunOutcome::completed) {
      const std::string summary = host::run_summary(subject, run, request.list_solutions);
      std::fwrite(summary.data(), 1, summary.size(), stdout);
    } else {
      // Standard output stays the module's own (the signature line after
      // exhaustion); what was recorded before the end goes to standard error.
      std::fflush(stdout);
      const std::string recorded = host::recordings_text(subject, run);
      if (run.outcome == host::RunOutcome::out_of_fuel) {
        if (!run.recordings().empty()) std::fprintf(stderr, "sat-host: out of fuel; solutions: %s\n", recorded.c_str());
      } else {
        std::fprintf(stderr, "sat-host: the call did not return: %s; solutions: %s\n", run.failure.c_str(),
                     recorded.c_str());
      }
    }
  }
  std::fflush(stdout);
  const int status = exit_status_for(run);
  if (run_out != nullptr) *run_out = std::move(run);
  return status;
}

}  // namespace cli
