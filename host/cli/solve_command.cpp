// sat-host solve: one challenge (a DIMACS or challenge JSON file) through the module.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/certify/run_certificate.hpp"
#include "host/cli/call_options.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/limit_options.hpp"
#include "host/cli/process_start.hpp"
#include "host/cli/run_and_report.hpp"
#include "host/cli/seed_options.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/solution_text.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/whole_file.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/process_usage.hpp"

namespace {

struct SolveSettings {
  std::string module;
  std::string cnf;
  std::string challenge;
  std::string file;  // the positional FILE: a DIMACS file, or a challenge file when it ends in .json[.gz|...]
  std::string solution_out;
  std::string certificate_out;
  std::string seed;
  std::uint64_t seed_number = 0;
  std::string hyperparameters_file;
  cli::CallOptionValues call;
  bool callback_errors = false;
  bool allow_invalid_literals = false;
  bool json = false;
  std::string format = "summary";
  bool in_process = false;
  std::optional<double> timeout;
  cli::LimitOptionValues limits;
  std::string solutions = "all";

  CLI::Option* file_option = nullptr;
  CLI::Option* cnf_option = nullptr;
  CLI::Option* challenge_option = nullptr;
  CLI::Option* solution_out_option = nullptr;
  CLI::Option* certificate_out_option = nullptr;
  CLI::Option* seed_option = nullptr;
  CLI::Option* seed_number_option = nullptr;
  CLI::Option* hyperparameters_file_option = nullptr;
};

// The challenge of --cnf or --challenge, with the seed its file names (if any).
struct LoadedChallenge {
  host::Formula formula;
  std::optional<host::Seed> seed;
  std::optional<std::string> track;  // a DIMACS file's `c track` line
};

// Decides the format of the positional FILE by name alone, looking under a compression suffix:
// "a.json.gz" is reduced to "a.json" and counts as a challenge file, while "a.cnf.gz" does not.
// "-" does not end in .json either, so standard input is read as DIMACS.
bool names_challenge_file(const std::string& path) {
  return host::name_without_compression_suffix(path).ends_with(".json");
}

LoadedChallenge load_challenge(const SolveSettings& settings) {
  const bool positional = settings.file_option->count() > 0;
  const bool challenge_given =
      settings.challenge_option->count() > 0 || (positional && names_challenge_file(settings.file));
  if (challenge_given) {
    host::ChallengeFile file = cli::host_errors_as_usage(
        [&] { return host::read_challenge_file(positional ? settings.file : settings.challenge); });
    return {std::move(file.formula), file.seed, std::nullopt};
  }
  if (settings.cnf_option->count() == 0 && !positional) {
    throw cli::CommandError("no challenge given (use sat-host solve FILE, --cnf FILE or --challenge FILE)");
  }
  host::DimacsOptions reader_options;
  reader_options.allow_invalid_literals = settings.allow_invalid_literals;
  try {
    host::DimacsInstance instance = host::read_dimacs_file(positional ? settings.file : settings.cnf, reader_options);
    return {std::move(instance.formula), instance.seed, instance.track};
  } catch (const host::DimacsError& error) {
    throw cli::UsageError(error.what());  // already `file:line: parse error: ...`
  }
}

// --solution-out: the last solution the call recorded (before whatever ended
// it), as a solution file.
void write_last_solution(host::WholeFile& file, const host::Formula& formula, const host::IsolatedRun& run) {
  if (run.recordings().empty()) {
    fmt::print(stderr, "sat-host solve: no solution was recorded; {} is not written\n", file.path());
    return;
  }
  if (const auto defect = host::assignment_defect(formula, run.recordings().back())) {
    fmt::print(stderr, "sat-host solve: the last recording is invalid ({}); {} is not written\n", *defect, file.path());
    return;
  }
  cli::host_errors_as_usage([&] { file.commit(host::encode_solution_text(run.recordings().back()) + '\n'); });
}

// Every file solve reads and writes, for the output guard.
host::OutputPlan solve_files(const SolveSettings& settings) {
  host::OutputPlan plan;
  plan.inputs = {{"the challenge", settings.file},
                 {"--cnf", settings.cnf},
                 {"--challenge", settings.challenge},
                 {"--hyperparameters-file", settings.hyperparameters_file},
                 {"--module", settings.module}};
  plan.outputs = {{"--solution-out", settings.solution_out}, {"--certificate-out", settings.certificate_out}};
  return plan;
}

int solve(const SolveSettings& settings) {
  cli::host_errors_as_usage([&] { host::guard_outputs(solve_files(settings)); });
  // The output files are made before the run, so a path that cannot be
  // written costs no run; they are filled only once the run is over.
  std::optional<host::WholeFile> solution;
  if (settings.solution_out_option->count() > 0) {
    cli::host_errors_as_usage([&] { solution.emplace(settings.solution_out); });
  }
  std::optional<host::WholeFile> certificate;
  if (settings.certificate_out_option->count() > 0) {
    cli::host_errors_as_usage([&] { certificate.emplace(settings.certificate_out); });
  }
  const double parse_seconds = cli::seconds_since_main_entered();
  const auto read_start = std::chrono::steady_clock::now();
  const double cpu_at_read_start = host::own_cpu_seconds();
  const LoadedChallenge challenge = load_challenge(settings);
  cli::RunRequest request;
  request.parse_seconds = parse_seconds;
  request.read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - read_start).count();
  request.module_path = settings.module;
  request.formula = &challenge.formula;
  // --seed wins over the file's own seed; without either the seed is 32 zero bytes.
  if (const auto seed =
          cli::given_seed(settings.seed_option, settings.seed, settings.seed_number_option, settings.seed_number)) {
    request.seed = *seed;
  } else if (challenge.seed) {
    request.seed = *challenge.seed;
  }
  request.call.hyperparameters = settings.call.hyperparameters_text();
  if (settings.hyperparameters_file_option->count() > 0) {
    request.call.hyperparameters = cli::read_text_file(settings.hyperparameters_file, "hyperparameters");
  }
  request.call.fuel_budget = settings.call.fuel;
  request.call.callback_returns_errors = settings.callback_errors;
  request.json = settings.json || settings.format == "json";
  request.competition = settings.format == "competition";
  request.in_process = settings.in_process;
  request.call.time_limit_seconds = settings.timeout;
  settings.limits.apply(request.call);
  if (request.call.limit_scope == host::LimitScope::run) {
    request.call.limits_since = read_start;
    request.cpu_at_read_start = cpu_at_read_start;
  }
  request.solutions_kept = host::parse_solutions_kept(settings.solutions);

  if (const auto limit = settings.call.memory_limit_bytes()) host::set_memory_limit(*limit);
  host::set_alloc_failure_mode(settings.call.unwind_on_alloc_failure() ? host::AllocFailureMode::unwind
                                                                       : host::AllocFailureMode::exit_process);
  host::IsolatedRun run;
  const int status = cli::run_and_report(request, &run);
  if (solution) write_last_solution(*solution, challenge.formula, run);
  if (certificate) {
    // The limit was the run's; checking the file's track generates in this process.
    host::set_memory_limit(std::nullopt);
    cli::host_errors_as_usage([&] {
      const host::CertificateInputs inputs = host::certificate_inputs(
          settings.module, request.call, settings.call.memory_limit_bytes(), settings.call.unwind_on_alloc_failure(),
          settings.allow_invalid_literals, cli::tool_version());
      const host::RunSubject subject{settings.module, &challenge.formula, request.seed, request.call.fuel_budget};
      certificate->commit(host::certificate_text(host::certificate_of_run(
          subject, inputs, host::generating_track(challenge.formula, request.seed, challenge.track), run)));
    });
  }
  return status;
}

}  // namespace

cli::Command register_solve_command(CLI::App& app) {
  auto settings = std::make_shared<SolveSettings>();
  CLI::App* command = app.add_subcommand("solve", "Run the module on one challenge and report what it recorded");
  cli::add_module_option(*command, settings->module);
  settings->file_option =
      command
          ->add_option("file", settings->file,
                       "The challenge: a DIMACS CNF file, or a challenge JSON file (*.json); - for standard input; "
                       "gzip, xz, bzip2 and zstd files are read through their decompressor")
          ->type_name("FILE");
  settings->cnf_option = command->add_option("--cnf", settings->cnf, "The challenge, a DIMACS CNF file")
                             ->type_name("FILE")
                             ->excludes(settings->file_option);
  settings->challenge_option =
      command->add_option("--challenge", settings->challenge, "The challenge, a challenge JSON file")
          ->type_name("FILE")
          ->excludes(settings->cnf_option)
          ->excludes(settings->file_option);
  settings->solution_out_option =
      command
          ->add_option("--solution-out", settings->solution_out, "Write the last recorded solution to a solution file")
          ->type_name("FILE");
  settings->certificate_out_option =
      command
          ->add_option("--certificate-out", settings->certificate_out,
                       "Write the run's certificate (JSON), which sat-host verify --certificate checks")
          ->type_name("FILE");
  settings->seed_option = cli::add_seed_option(*command, settings->seed);
  settings->seed_number_option = cli::add_seed_number_option(*command, settings->seed_number, settings->seed_option);
  cli::add_decompressed_limit_option(*command);
  cli::add_call_options(*command, settings->call);
  settings->hyperparameters_file_option = command
                                              ->add_option("--hyperparameters-file", settings->hyperparameters_file,
                                                           "Read the hyperparameter text from a file")
                                              ->type_name("FILE")
                                              ->excludes(settings->call.hyperparameters_option);
  command->add_flag("--callback-errors", settings->callback_errors,
                    "The solution callback answers every recording with an error object");
  command->add_flag("--allow-invalid-literals", settings->allow_invalid_literals,
                    "Pass literals beyond the header's variable count to the module instead of rejecting the file");
  auto* json_flag =
      command->add_flag("--json", settings->json, "Print one JSON object instead of the summary (--format json)");
  command
      ->add_option("--format", settings->format,
                   "What to print: the summary, one JSON object, or the SAT competition's form (c lines, then "
                   "s SATISFIABLE with v lines and exit status 10, or s UNKNOWN and exit status 0)")
      ->check(CLI::IsMember({"summary", "json", "competition"}))
      ->excludes(json_flag)
      ->capture_default_str();
  auto* timeout = cli::add_timeout_option(*command, settings->timeout);
  cli::add_limit_options(*command, settings->limits);
  cli::add_solutions_option(*command, settings->solutions);
  auto* in_process =
      command
          ->add_flag("--in-process", settings->in_process,
                     "Call the module in the tool's own process, not in a child (fuel exhaustion then ends the tool)")
          ->excludes(timeout);
  for (CLI::Option* limit : settings->limits.process_options) in_process->excludes(limit);
  return {command, [settings] { return solve(*settings); }};
}
