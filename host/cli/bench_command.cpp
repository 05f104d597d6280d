// sat-host bench: many challenges through the module in worker processes
// (each run in a process of its own, or called by its worker: --isolate),
// with progress, result lines, a summary and a plot.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/batch/batch_files.hpp"
#include "host/batch/bench.hpp"
#include "host/batch/run_seed.hpp"
#include "host/cli/call_options.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/integer_option.hpp"
#include "host/cli/isolate_option.hpp"
#include "host/cli/jobs_option.hpp"
#include "host/cli/limit_options.hpp"
#include "host/cli/provenance.hpp"
#include "host/cli/seed_options.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/formats/track_text.hpp"
#include "host/model/write_error.hpp"
#include "host/results/plot.hpp"

namespace {

struct BenchSettings {
  std::string module;
  std::vector<std::string> tracks;
  std::uint64_t num_variables = 0;
  std::string ratios;
  std::vector<std::string> cnf_files;
  std::vector<std::string> cnf_lists;
  std::vector<std::string> cnf_dirs;
  bool recursive = false;
  std::string challenge_dir;
  std::uint64_t seeds = 1;
  std::string base_seed = "00";
  std::uint64_t base_seed_number = 0;
  CLI::Option* base_seed_number_option = nullptr;
  cli::JobsOption jobs;
  bool pin = false;
  cli::IsolateOption isolate;
  cli::CallOptionValues call;
  cli::LimitOptionValues limits;
  std::string out;
  std::string shard = "0/1";
  std::string plot;
  std::string html;
  std::string progress = "auto";
  bool no_times = false;
  std::string group;
  std::string csv;
  std::string runs_csv;
  std::string solutions = "all";
  std::optional<double> timeout;
  bool force = false;
  bool resume = false;

  CLI::Option* num_variables_option = nullptr;
  CLI::Option* cnf_files_option = nullptr;
  CLI::Option* cnf_lists_option = nullptr;
  CLI::Option* cnf_dirs_option = nullptr;
  const CLI::App* command = nullptr;
};

// The DIMACS files' sources in the order the command line gives them, named
// files, lists and folders mixed: the batch and its summary keep that order.
std::vector<host::FileSource> cnf_sources(const BenchSettings& settings) {
  using Kind = host::FileSource::Kind;
  std::vector<host::FileSource> sources;
  std::size_t files = 0, lists = 0, dirs = 0;
  for (const CLI::Option* option : settings.command->parse_order()) {
    if (option == settings.cnf_files_option && files < settings.cnf_files.size()) {
      sources.push_back({Kind::file, settings.cnf_files[files++]});
    } else if (option == settings.cnf_lists_option && lists < settings.cnf_lists.size()) {
      sources.push_back({Kind::list, settings.cnf_lists[lists++]});
    } else if (option == settings.cnf_dirs_option && dirs < settings.cnf_dirs.size()) {
      sources.push_back({Kind::folder, settings.cnf_dirs[dirs++], settings.recursive});
    }
  }
  return sources;
}

// The name auto matches none of the tests and falls through to a style chosen for standard error,
// the stream progress is written to. Other spellings are stopped earlier by the option's own
// check.
host::ProgressStyle progress_style(const std::string& name) {
  if (name == "bar") return host::ProgressStyle::bar;
  if (name == "lines") return host::ProgressStyle::lines;
  if (name == "none") return host::ProgressStyle::none;
  return host::default_progress_style(stderr);
}

// What the flags must give together, checked before the batch sees the
// request.
void check_flags_together(const host::BenchRequest& request) {
  const int sources = (!request.tracks.empty() ? 1 : 0) + (!request.cnf_sources.empty() ? 1 : 0) +
                      (!request.challenge_dir.empty() ? 1 : 0);
  if (sources != 1) {
    throw host::HostError(
        "give the challenges one way: --track / --num-variables with --ratios, DIMACS files (named, --cnf-list "
        "or --cnf-dir), or --challenge-dir");
  }
  if (request.seeds == 0) throw host::HostError("--seeds must be at least 1");
  if (request.out.empty() && request.existing != host::ExistingResults::refuse) {
    throw host::HostError("--resume and --force need --out, the result file they apply to");
  }
}

int bench(const BenchSettings& settings) {
  host::BenchRequest request;
  request.tool_version = cli::tool_version();
  try {
    request.module_path = settings.module;
    for (const std::string& text : settings.tracks) request.tracks.push_back(host::parse_track_text(text));
    if (settings.num_variables_option->count() > 0 || !settings.ratios.empty()) {
      if (settings.num_variables_option->count() == 0 || settings.ratios.empty()) {
        throw host::HostError("a sweep needs both --num-variables and --ratios");
      }
      for (const auto& track : host::sweep_tracks(settings.num_variables, settings.ratios))
        request.tracks.push_back(track);
    }
    request.cnf_sources = cnf_sources(settings);
    if (settings.recursive && settings.cnf_dirs.empty()) throw host::HostError("--recursive applies to --cnf-dir");
    request.challenge_dir = settings.challenge_dir;
    request.seeds = settings.seeds;
    const auto base_seed = host::parse_base_seed(settings.base_seed);
    if (!base_seed) {
      throw host::HostError(
          "--base-seed " + settings.base_seed +
          ": expected an even number of hex digits, at most 64 (the leading bytes; the rest are zero)");
    }
    request.base_seed =
        settings.base_seed_number_option->count() > 0 ? cli::seed_of_number(settings.base_seed_number) : *base_seed;
    request.shard = host::parse_shard(settings.shard);
    const cli::ChosenJobs jobs = cli::chosen_jobs(settings.jobs);
    request.jobs = jobs.jobs;
    request.jobs_reason = jobs.reason;
    request.pin = settings.pin;
    request.isolate = settings.isolate.chosen();
    request.call.fuel_budget = settings.call.fuel;
    request.call.hyperparameters = settings.call.hyperparameters_text();
    if (const auto limit = settings.call.memory_limit_bytes()) request.memory_limit = *limit;
    request.unwind_on_alloc_failure = settings.call.unwind_on_alloc_failure();
    request.progress = progress_style(settings.progress);
    request.out = settings.out;
    if (settings.force) request.existing = host::ExistingResults::replace;
    if (settings.resume) request.existing = host::ExistingResults::resume;
    request.plot = settings.plot;
    request.html = settings.html;
    request.with_times = !settings.no_times;
    if (!settings.group.empty()) request.group_by = host::parse_group_by(settings.group);
    request.csv = settings.csv;
    request.runs_csv = settings.runs_csv;
    request.solutions_kept = host::parse_solutions_kept(settings.solutions);
    request.call.time_limit_seconds = settings.timeout;
    settings.limits.apply(request.call);
    request.provenance = cli::provenance_keys();
    check_flags_together(request);
    return host::run_bench(request, stdout);
  } catch (const host::WriteError&) {
    throw;  // has a status of its own
  } catch (const host::HostError& error) {
    throw cli::CommandError(error.what());
  }
}

}  // namespace

cli::Command register_bench_command(CLI::App& app) {
  auto settings = std::make_shared<BenchSettings>();
  CLI::App* command =
      app.add_subcommand("bench", "Run many challenges in worker processes and summarise them per track");
  cli::add_module_option(*command, settings->module);
  command
      ->add_option("--track", settings->tracks,
                   "A track to generate challenges of (repeatable), e.g. "
                   "num_variables=50,clauses_to_variables_permille=4260")
      ->type_name("TEXT");
  settings->num_variables_option =
      cli::add_integer_option<std::uint64_t>(*command, "--num-variables", settings->num_variables,
                                             "The number of variables of a ratio sweep", 1, cli::kMaxGeneratedVariables)
          ->type_name("N");
  command
      ->add_option("--ratios", settings->ratios,
                   "A sweep of clauses-per-variable ratios FROM:TO:STEP (TO included), each rounded to a "
                   "whole number of clauses per 1000 variables")
      ->type_name("FROM:TO:STEP");
  settings->command = command;
  settings->cnf_files_option =
      command->add_option("files", settings->cnf_files, "DIMACS files to run (also compressed), in this order")
          ->type_name("FILE");
  settings->cnf_lists_option =
      command
          ->add_option("--cnf-list", settings->cnf_lists,
                       "Run the DIMACS files a list names: one path a line, relative to the list's folder; lines "
                       "starting with # are comments; repeatable")
          ->type_name("LIST")
          ->allow_extra_args(false);
  settings->cnf_dirs_option =
      command
          ->add_option("--cnf-dir", settings->cnf_dirs,
                       "Run every .cnf file (also .cnf.gz, .cnf.xz, .cnf.bz2, .cnf.zst) of a folder, sorted by name; "
                       "repeatable, folder by folder")
          ->type_name("DIR")
          ->allow_extra_args(false);
  command->add_flag("--recursive", settings->recursive,
                    "With --cnf-dir: the files of every subfolder too, each named by its path below the folder");
  command
      ->add_option("--challenge-dir", settings->challenge_dir,
                   "Run every .json challenge file of a folder (sorted by name)")
      ->type_name("DIR");
  cli::add_integer_option<std::uint64_t>(*command, "--seeds", settings->seeds,
                                         "Runs per track or file, each with its own seed", 1)
      ->type_name("K")
      ->capture_default_str();
  auto* base_seed_option =
      command
          ->add_option("--base-seed", settings->base_seed,
                       "The seed every run's seed is derived from: hex digits giving its leading bytes, the rest "
                       "zero.  All 32 bytes count: each run's seed is derived from the whole base seed, and the "
                       "solver then reads bytes 0-7 of the run's seed, the generator all 32")
          ->type_name("HEX")
          ->capture_default_str();
  settings->base_seed_number_option =
      cli::add_integer_option<std::uint64_t>(
          *command, "--base-seed-number", settings->base_seed_number,
          "The base seed as a decimal number N: bytes 0-7 hold N little-endian, bytes 8-31 are zero")
          ->type_name("N")
          ->excludes(base_seed_option);
  cli::add_decompressed_limit_option(*command);
  cli::add_jobs_option(*command, settings->jobs);
  command->add_flag("--pin", settings->pin,
                    "Run each worker (and so each module call) on a CPU of its own from the allowed set; refused "
                    "when --jobs is above the allowed CPUs");
  cli::add_isolate_option(*command, settings->isolate);
  cli::add_call_options(*command, settings->call);
  command
      ->add_option("--out", settings->out,
                   "Write one JSON line per run to this file (refused when it has lines, unless --force or "
                   "--resume)")
      ->type_name("FILE.jsonl");
  CLI::Option* force = command->add_flag("--force", settings->force, "Replace the lines an existing --out holds");
  command
      ->add_flag("--resume", settings->resume,
                 "Keep the lines an existing --out holds (they must be of the same batch and shard), run only the "
                 "runs it lacks and append them; the summary covers all")
      ->excludes(force);
  command
      ->add_option("--shard", settings->shard,
                   "Run only challenges i with i mod N = K (K counts from 0), for spreading a batch over machines")
      ->type_name("K/N")
      ->capture_default_str();
  cli::add_plot_option(*command, settings->plot);
  cli::add_html_option(*command, settings->html);
  command
      ->add_option("--progress", settings->progress,
                   "Progress on standard error: a bar (terminal), a line per run, or none")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
      ->capture_default_str();
  cli::add_group_options(*command, settings->group, settings->csv, settings->runs_csv);
  cli::add_solutions_option(*command, settings->solutions);
  cli::add_timeout_option(*command, settings->timeout);
  cli::add_limit_options(*command, settings->limits);
  command->add_flag("--no-times", settings->no_times,
                    "Leave the wall-clock, CPU and resident-set columns out of the summary, keeping what repeats "
                    "exactly");
  return {command, [settings] { return bench(*settings); }};
}
