// sat-host report: merges the result files of one or more bench runs (the
// shards of one batch, say) into the summary that one unsharded bench prints.
// Lines of different batches are refused; when runs of the batch are
// missing, the summary of those present is printed, the missing ones are
// named and the exit status is 1, as it is when there are no lines at all.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/batch/bench.hpp"
#include "host/batch/line_claims.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/module_identity.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/sha256.hpp"
#include "host/model/whole_file.hpp"
#include "host/results/batch_completeness.hpp"
#include "host/results/html_report.hpp"
#include "host/results/machine_text.hpp"
#include "host/results/plot.hpp"
#include "host/results/replay_agreement.hpp"
#include "host/results/run_facts.hpp"
#include "host/results/runs_csv.hpp"
#include "host/results/summary_block.hpp"
#include "host/results/summary_csv.hpp"

namespace {

struct ReportSettings {
  std::vector<std::string> files;
  std::string plot;
  std::string html;
  std::string replay;
  std::string hyperparameters;
  std::string hyperparameters_file;
  bool no_times = false;
  std::string group;
  std::string csv;
  std::string module;
  std::string runs_csv;

  CLI::Option* hyperparameters_option = nullptr;
  CLI::Option* hyperparameters_file_option = nullptr;
};

// The runs' hyperparameter text for the page's commands, when given.
std::optional<std::string> hyperparameters(const ReportSettings& settings) {
  if (settings.hyperparameters_option->count() > 0) return settings.hyperparameters;
  if (settings.hyperparameters_file_option->count() > 0) {
    return cli::read_text_file(settings.hyperparameters_file, "hyperparameters");
  }
  // No text given is kept distinct from an empty text, which comes back as an engaged optional.
  return std::nullopt;
}

// Every file report reads and writes, for the output guard.
host::OutputPlan report_files(const ReportSettings& settings) {
  host::OutputPlan plan;
  for (const std::string& file : settings.files) plan.inputs.push_back({"the result file", file});
  plan.inputs.push_back({"--replay", settings.replay});
  plan.inputs.push_back({"--hyperparameters-file", settings.hyperparameters_file});
  plan.outputs = {
      {"--csv", settings.csv}, {"--runs-csv", settings.runs_csv}, {"--plot", settings.plot}, {"--html", settings.html}};
  return plan;
}

// A text given for the page whose digest is not the runs' is not used (the
// commands name a placeholder); an editor's trailing newline is enough, so
// the reader is told which digests differ.
void warn_of_other_hyperparameters(const std::string& text, const std::string& source,
                                   const std::vector<nlohmann::ordered_json>& lines) {
  const std::string given = host::sha256_hex(text);
  std::vector<std::string> theirs;
  for (const nlohmann::ordered_json& line : lines) {
    const auto digest = line.find("hyperparameters_sha256");
    if (digest == line.end() || !digest->is_string()) continue;
    const std::string value = digest->get<std::string>();
    if (value != given && std::find(theirs.begin(), theirs.end(), value) == theirs.end()) theirs.push_back(value);
  }
  for (const std::string& digest : theirs) {
    fmt::print(stderr,
               "sat-host report: warning: the hyperparameter text of {} has SHA-256 {}, the runs' has SHA-256 {}: "
               "their commands name {} instead\n",
               source, given, digest, host::kHyperparametersPlaceholder);
  }
}

// Every line's claims and placement (host/batch/line_claims.hpp); the number
// of lines too old to carry plan facts.
std::size_t check_claims(const std::vector<nlohmann::ordered_json>& lines, const std::vector<std::string>& origins) {
  std::size_t without_plan_facts = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    try {
      host::check_line_claims(lines[i]);
      if (host::has_plan_facts(lines[i])) {
        host::check_line_placement(lines[i]);
      } else {
        ++without_plan_facts;
      }
    } catch (const host::HostError& error) {
      throw host::HostError(origins[i] + ": " + error.what());
    }
  }
  host::check_plan_agreement(lines, origins);
  return without_plan_facts;
}

// Runs of the batch are missing, or no line at all.
inline constexpr int kIncompleteBatchStatus = host::kFailureStatus;

int report(const ReportSettings& settings) {
  std::vector<host::RunFacts> runs;
  std::vector<host::IndexRange> missing;
  host::ReportPage page;
  std::size_t without_plan_facts = 0;
  const std::optional<std::string> hyperparameter_text = hyperparameters(settings);
  const bool html = !settings.html.empty();
  try {
    host::guard_outputs(report_files(settings));
    if (!settings.plot.empty()) host::check_plot_name(settings.plot);
    if (!settings.csv.empty()) host::check_csv_target(settings.csv);
    if (!settings.runs_csv.empty()) host::check_csv_target(settings.runs_csv, "--runs-csv");
    if (html) host::check_html_target(settings.html);
    // Every output can be written (a new or a regular file in a writable
    // folder) before anything is read.
    if (!settings.plot.empty()) host::WholeFile probe(settings.plot);
    for (const std::string& file : settings.files) {
      std::vector<host::RunFacts> read;
      std::vector<nlohmann::ordered_json>* lines = &page.lines;
      if (file == "-") {
        read = host::read_result_lines(std::cin, "<standard input>", lines);
      } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw host::HostError(file + ": cannot open the result file");
        read = host::read_result_lines(in, file, lines);
      }
      runs.insert(runs.end(), read.begin(), read.end());
    }
    std::vector<std::string> origins;
    for (const host::RunFacts& run : runs) origins.push_back(run.origin);
    without_plan_facts = check_claims(page.lines, origins);
    if (!runs.empty()) host::check_one_batch(runs);
    host::check_distinct_runs(runs);
    missing = host::missing_runs(runs);
    if (missing.empty() && !runs.empty()) {
      // Every line is here: the identity they claim must be the one they make.
      const auto recomputed = host::recomputed_batch_id(page.lines, hyperparameter_text);
      if (recomputed && *recomputed != runs.front().batch_id) {
        throw host::HostError(fmt::format(
            "{}: field \"batch_id\" {} is not the identity of the batch its lines make up, {}: the lines were "
            "altered or put together from different batches",
            runs.front().origin, runs.front().batch_id, *recomputed));
      }
    }
    if (!settings.replay.empty()) {
      std::ifstream in(settings.replay, std::ios::binary);
      if (!in) throw host::HostError(settings.replay + ": cannot open the replay's agreement file");
      page.replay = host::read_replay_agreements(in, settings.replay);
    }
  } catch (const host::HostError& error) {
    throw cli::CommandError(error.what());
  }
  const host::GroupBy group_by =
      settings.group.empty() ? host::default_group_by(runs) : host::parse_group_by(settings.group);
  std::vector<std::string> machines;
  for (const host::RunFacts& run : runs) machines.push_back(run.machine);
  std::fputs(host::machine_header(machines).c_str(), stdout);
  if (without_plan_facts > 0)
    fmt::print(stderr, "sat-host report: {}\n", host::missing_plan_facts_note(without_plan_facts));
  std::fputs(host::summary_block(runs, !settings.no_times, group_by).c_str(), stdout);
  std::fflush(stdout);
  if (runs.empty()) {
    fmt::print(stderr, "sat-host report: the files hold no result line: nothing of the batch was recorded\n");
    return kIncompleteBatchStatus;
  }
  if (!settings.csv.empty()) {
    cli::host_errors_as_usage([&] { host::write_summary_csv(runs, !settings.no_times, group_by, settings.csv); });
  }
  if (!settings.runs_csv.empty()) {
    cli::host_errors_as_usage([&] { host::write_runs_csv(page.lines, runs, settings.runs_csv); });
  }
  if (!settings.plot.empty()) {
    cli::host_errors_as_usage([&] { host::draw_batch_plot(runs, group_by, settings.plot); });
    fmt::print(stderr, "sat-host: plot written to {}\n", settings.plot);
  }
  if (html) {
    page.runs = runs;
    page.hyperparameters = hyperparameter_text;
    if (page.hyperparameters) {
      warn_of_other_hyperparameters(*page.hyperparameters,
                                    settings.hyperparameters_file_option->count() > 0
                                        ? host::printable_text(settings.hyperparameters_file)
                                        : std::string("--hyperparameters"),
                                    page.lines);
    }
    const host::ModuleIdentity module =
        cli::host_errors_as_usage([&] { return host::module_identity(settings.module); });
    page.module = host::ChosenModule{settings.module, module.sha256};
    page.with_times = !settings.no_times;
    page.group_by = group_by;
    if (!missing.empty()) page.missing = host::describe_missing_runs(runs, missing);
    cli::host_errors_as_usage([&] { host::write_html_report(settings.html, page); });
    fmt::print(stderr, "sat-host: page written to {}\n", settings.html);
  }
  if (!missing.empty()) {
    fmt::print(stderr, "sat-host report: incomplete batch: {}\n", host::describe_missing_runs(runs, missing));
    return kIncompleteBatchStatus;
  }
  return host::kSuccessStatus;
}

}  // namespace

cli::Command register_report_command(CLI::App& app) {
  auto settings = std::make_shared<ReportSettings>();
  CLI::App* command = app.add_subcommand(
      "report",
      "Summarise the result files of bench runs (e.g. of all shards of a batch) as one batch; exit status 1 "
      "when runs of the batch are missing");
  command
      ->add_option("files", settings->files, "Result files (JSON lines) written by bench --out; - for standard input")
      ->type_name("FILE.jsonl")
      ->required();
  command
      ->add_option(
          "--plot", settings->plot,
          "Draw the batch (gnuplot): for generated challenges the solved fraction with 95 % intervals and the "
          "median fuel against the ratio; for files a cactus plot: runs solved against their fuel and CPU time")
      ->type_name("FILE.png|FILE.svg");
  cli::add_group_options(*command, settings->group, settings->csv, settings->runs_csv);
  CLI::Option* html_option =
      command
          ->add_option("--html", settings->html,
                       "Write the batch's page: one self-contained HTML file with the summary, plots, provenance "
                       "and every run with its command")
          ->type_name("PAGE.html");
  command
      ->add_option("--replay", settings->replay,
                   "With --html: show each run's agreement from a replay's lines (replay --out)")
      ->type_name("FILE.jsonl")
      ->needs(html_option);
  settings->hyperparameters_option =
      command
          ->add_option("--hyperparameters", settings->hyperparameters,
                       "With --html: the runs' hyperparameter text, for the commands that repeat them")
          ->type_name("TEXT")
          ->needs(html_option);
  settings->hyperparameters_file_option =
      command
          ->add_option("--hyperparameters-file", settings->hyperparameters_file,
                       "With --html: read the runs' hyperparameter text from a file")
          ->type_name("FILE")
          ->needs(html_option)
          ->excludes(settings->hyperparameters_option);
  cli::add_module_option(*command, settings->module)
      ->description("With --html: the module the page's commands load (its digest is shown beside them)");
  command->add_flag("--no-times", settings->no_times,
                    "Leave the wall-clock, CPU and resident-set columns out of the summary, keeping what repeats "
                    "exactly");
  return {command, [settings] { return report(*settings); }};
}
