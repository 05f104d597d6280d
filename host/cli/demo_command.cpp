// sat-host demo: the tool's main job on its built-in default.  It runs a
// batch of generated random 3-SAT challenges across the satisfiability
// threshold (in worker processes, one job per allowed CPU, runs kept apart
// as --isolate says), prints the per-track summary, draws the
// phase-transition plot and writes the batch's page.  `--single` instead
// solves one small built-in challenge and lists what the module recorded.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/batch/bench.hpp"
#include "host/batch/run_seed.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/isolate_option.hpp"
#include "host/cli/jobs_option.hpp"
#include "host/cli/provenance.hpp"
#include "host/cli/run_and_report.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/results/plot.hpp"
#include "host/run_report/run_json.hpp"

namespace {

// Five variables, seven clauses; satisfiable (x3 false, x4 and x5 true, x1
// and x2 false), but not by the all-false assignment that the solver records
// first.
constexpr const char* kDemoChallenge =
    "c the built-in demo challenge\n"
    "p cnf 5 7\n"
    "1 -2 3 0\n"
    "-1 2 0\n"
    "2 -3 4 0\n"
    "-4 5 0\n"
    "-5 -1 0\n"
    "3 4 0\n"
    "-2 -5 3 0\n";

// The default batch: 1000 variables, clauses per variable from 3.0 to 6.0 in
// steps of 0.1 (the threshold of random 3-SAT lies near 4.27), 50 seeds a
// track.  About a minute on two cores.
constexpr std::uint64_t kDefaultNumVariables = 1000;
constexpr const char* kDefaultRatios = "3.0:6.0:0.1";
constexpr std::uint64_t kDefaultSeeds = 50;

struct DemoSettings {
  std::string module;
  bool json = false;
  bool single = false;
  std::string out_dir = "sat-host-demo";
  cli::JobsOption jobs;
  cli::IsolateOption isolate;
};

int run_single(const DemoSettings& settings) {
  const host::DimacsInstance instance = host::parse_dimacs(kDemoChallenge, "<built-in demo challenge>");
  cli::RunRequest request;
  request.module_path = settings.module;
  request.formula = &instance.formula;
  request.json = settings.json;
  request.list_solutions = true;
  if (!settings.json) {
    fmt::print("sat-host demo: a built-in challenge of {} variables and {} clauses\n", instance.formula.num_variables,
               instance.formula.num_clauses());
  }
  return cli::run_and_report(request);
}

int run_default_batch(const DemoSettings& settings) {
  std::filesystem::create_directories(settings.out_dir);
  host::BenchRequest request;
  request.tool_version = cli::tool_version();
  request.module_path = settings.module;
  request.tracks = host::sweep_tracks(kDefaultNumVariables, kDefaultRatios);
  request.seeds = kDefaultSeeds;
  const cli::ChosenJobs jobs = cli::chosen_jobs(settings.jobs);
  request.jobs = jobs.jobs;
  request.jobs_reason = jobs.reason;
  request.isolate = settings.isolate.chosen();
  request.progress = host::default_progress_style(stderr);
  request.out = (std::filesystem::path(settings.out_dir) / "results.jsonl").string();
  // The demo's folder is its own: a run replaces what the last one wrote.
  request.existing = host::ExistingResults::replace;
  request.plot = (std::filesystem::path(settings.out_dir) / "phase-transition.png").string();
  request.provenance = cli::provenance_keys();
  request.html = (std::filesystem::path(settings.out_dir) / "report.html").string();
  try {
    host::check_plot_target(request.plot);
  } catch (const host::GnuplotMissing& error) {
    fmt::print(stderr, "sat-host demo: no plot: {}\n", error.what());
    request.plot.clear();
  }
  fmt::print("sat-host demo: {} variables, clauses per variable {}, {} seeds a track, {} jobs\n", kDefaultNumVariables,
             kDefaultRatios, kDefaultSeeds, request.jobs);
  std::fflush(stdout);
  const int status = host::run_bench(request, stdout);
  fmt::print("results: {}\n", request.out);
  return status;
}

}  // namespace

cli::Command register_demo_command(CLI::App& app) {
  auto settings = std::make_shared<DemoSettings>();
  CLI::App* command = app.add_subcommand(
      "demo", "Run the built-in default batch across the satisfiability threshold: summary table and plot");
  cli::add_module_option(*command, settings->module);
  command->add_flag("--single", settings->single, "Solve one small built-in challenge instead and list its solutions");
  command->add_flag("--json", settings->json, "With --single: print one JSON object instead of the summary");
  command
      ->add_option("--out-dir", settings->out_dir,
                   "Where the batch writes results.jsonl, phase-transition.png and report.html")
      ->type_name("DIR")
      ->capture_default_str();
  cli::add_jobs_option(*command, settings->jobs);
  cli::add_isolate_option(*command, settings->isolate);
  return {command, [settings] {
            return cli::host_errors_as_usage(
                [&] { return settings->single ? run_single(*settings) : run_default_batch(*settings); });
          }};
}
