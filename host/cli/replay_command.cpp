// sat-host replay: re-runs the runs of a results file and checks each against
// the certificate its line holds (host/batch/replay.hpp).
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host/batch/replay.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/integer_option.hpp"
#include "host/cli/isolate_option.hpp"
#include "host/cli/jobs_option.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/output_guard.hpp"
#ifdef BRENMAR_HAVE_BUNDLES
#include "host/bundle/bundle_replay.hpp"
#endif

namespace {

struct ReplaySettings {
  std::string results;
  std::string root = ".";
  std::string module;
  std::uint64_t sample = 0;
  std::uint64_t sample_seed = 0;
  cli::JobsOption jobs;
  cli::IsolateOption isolate;
  std::string out;
  std::string hyperparameters;
  std::string hyperparameters_file;
  std::string progress = "auto";
  bool any_module = false;
  bool trust_bundled_module = false;
  std::optional<double> timeout;
  std::uint64_t size_bound = host::kDefaultMemoryLimit;

  CLI::Option* sample_option = nullptr;
  CLI::Option* hyperparameters_option = nullptr;
  CLI::Option* hyperparameters_file_option = nullptr;
};

// Matches the three explicit styles. The option's IsMember check admits one other value, "auto",
// which falls through to the default chosen for stderr.
host::ProgressStyle progress_style(const std::string& name) {
  if (name == "bar") return host::ProgressStyle::bar;
  if (name == "lines") return host::ProgressStyle::lines;
  if (name == "none") return host::ProgressStyle::none;
  return host::default_progress_style(stderr);
}

int replay(const ReplaySettings& settings) {
  host::ReplayRequest request;
  request.results = settings.results;
  request.root = settings.root;
  request.module_path = settings.module;
  if (settings.sample_option->count() > 0) request.sample = settings.sample;
  request.sample_seed = settings.sample_seed;
  request.jobs = cli::chosen_jobs(settings.jobs).jobs;
  request.isolate = settings.isolate.chosen();
  request.out = settings.out;
  if (settings.hyperparameters_option->count() > 0) request.hyperparameters = settings.hyperparameters;
  if (settings.hyperparameters_file_option->count() > 0) {
    cli::host_errors_as_usage([&] {
      host::guard_outputs({.inputs = {{"--hyperparameters-file", settings.hyperparameters_file}},
                           .outputs = {{"--out", settings.out}}});
    });
    request.hyperparameters = cli::read_text_file(settings.hyperparameters_file, "hyperparameters");
  }
  request.any_module = settings.any_module;
  request.timeout = settings.timeout;
  request.size_bound = settings.size_bound;
  request.tool_version = cli::tool_version();
  request.progress = progress_style(settings.progress);
#ifdef BRENMAR_HAVE_BUNDLES
  if (host::looks_like_bundle(settings.results)) {
    host::BundleReplayRequest bundle;
    bundle.bundle = settings.results;
    bundle.replay = request;
    bundle.trust_bundled_module = settings.trust_bundled_module;
    bundle.cap = host::decompressed_limit();
    return cli::host_errors_as_usage([&] { return host::run_bundle_replay(bundle, stdout); });
  }
#endif
  if (settings.trust_bundled_module) throw cli::CommandError("--trust-bundled-module is for a bundle");
  return cli::host_errors_as_usage([&] { return host::run_replay(request, stdout); });
}

}  // namespace

cli::Command register_replay_command(CLI::App& app) {
  auto settings = std::make_shared<ReplaySettings>();
  CLI::App* command = app.add_subcommand(
      "replay",
      "Re-run the runs of a results file (bench --out) and check every field of each against its line "
      "(exit 0: all agree, 1: a run disagrees, 2: a bad line or a missing input, 3: none disagrees but some "
      "were not checked)");
  command->add_option("results", settings->results, "The results file (JSON lines) or bundle (sat-host pack) to replay")
      ->type_name("RESULTS.jsonl")
      ->required();
  command
      ->add_option("--root", settings->root,
                   "The folder the lines' challenge files must lie in, after symbolic links (names are read "
                   "from the current folder, where the batch ran); a line naming a file outside it is refused")
      ->type_name("DIR")
      ->capture_default_str();
  cli::add_module_option(*command, settings->module);
  settings->sample_option = cli::add_integer_option<std::uint64_t>(
                                *command, "--sample", settings->sample,
                                "Replay only K runs: those with the smallest SHA-256 of \"<sample seed>:<index>\"", 1)
                                ->type_name("K");
  cli::add_integer_option<std::uint64_t>(*command, "--sample-seed", settings->sample_seed,
                                         "The seed of the sample rule (a decimal number)")
      ->type_name("N")
      ->capture_default_str();
  cli::add_jobs_option(*command, settings->jobs);
  cli::add_isolate_option(*command, settings->isolate);
  command
      ->add_option("--out", settings->out,
                   "Write one line per replayed run: its new result line with agrees and mismatches")
      ->type_name("FILE.jsonl");
  settings->hyperparameters_option =
      command
          ->add_option("--hyperparameters", settings->hyperparameters,
                       "The hyperparameter text of the batch (only its digest is in the lines)")
          ->type_name("TEXT");
  settings->hyperparameters_file_option = command
                                              ->add_option("--hyperparameters-file", settings->hyperparameters_file,
                                                           "Read the batch's hyperparameter text from a file")
                                              ->type_name("FILE")
                                              ->excludes(settings->hyperparameters_option);
  cli::add_challenge_bound_option(*command, settings->size_bound);
  cli::add_decompressed_limit_option(*command);
  cli::add_timeout_option(*command, settings->timeout)
      ->description(
          "A wall-clock cap on each re-run (made without its line's own time limit); a re-run it stops is not "
          "checked (exit 3 when nothing disagrees)");
  command->add_flag("--any-module", settings->any_module,
                    "Compare runs made by another module build instead of refusing them");
  command->add_flag("--trust-bundled-module", settings->trust_bundled_module,
                    "Load the module a bundle holds instead of --module: this runs the sender's code");
  command
      ->add_option("--progress", settings->progress,
                   "Progress on standard error: a bar (terminal), a line per run, or none")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
      ->capture_default_str();
  return {command, [settings] { return replay(*settings); }};
}
