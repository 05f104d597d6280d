// sat-host report: merges the result files of one or more bench runs (the
// shards of one batch, say) into the summary that one unsharded bench prints.
// Lines of different batches are refused; when runs of the batch are
// missing, the summary of those present is printed, the missing ones are
// named and the exit status is 1, as it is when there are no lines at all.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/batch/batch_completeness.hpp"
#include "host/batch/bench.hpp"
#include "host/batch/plot.hpp"
#include "host/batch/run_facts.hpp"
#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"

namespace {

struct ReportSettings {
  std::vector<std::string> files;
  std::string plot;
  bool no_times = false;
};

inline constexpr int kIncompleteBatchStatus = 1;

void report(const ReportSettings& settings) {
  std::vector<host::RunFacts> runs;
  std::vector<host::IndexRange> missing;
  try {
    if (!settings.plot.empty()) host::check_plot_name(settings.plot);
    for (const std::string& file : settings.files) {
      std::vector<host::RunFacts> read;
      if (file == "-") {
        read = host::read_result_lines(std::cin, "<standard input>");
      } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw host::HostError(file + ": cannot open the result file");
        read = host::read_result_lines(in, file);
      }
      runs.insert(runs.end(), read.begin(), read.end());
    }
    if (!runs.empty()) host::check_one_batch(runs);
    host::check_distinct_runs(runs);
    missing = host::missing_runs(runs);
  } catch (const host::HostError& error) {
    throw cli::UsageError(std::string("sat-host report: ") + error.what());
  }
  std::fputs(host::summary_block(runs, !settings.no_times).c_str(), stdout);
  std::fflush(stdout);
  if (runs.empty()) {
    std::fprintf(stderr, "sat-host report: the files hold no result line: nothing of the batch was recorded\n");
    throw cli::ExitWith{kIncompleteBatchStatus};
  }
  if (!settings.plot.empty()) {
    try {
      host::draw_plot(host::summarize(runs), settings.plot);
    } catch (const host::HostError& error) {
      throw cli::UsageError(std::string("sat-host report: ") + error.what());
    }
    std::fprintf(stderr, "sat-host: plot written to %s\n", settings.plot.c_str());
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "sat-host report: incomplete batch: %s\n", host::describe_missing_runs(runs, missing).c_str());
    throw cli::ExitWith{kIncompleteBatchStatus};
  }
}

}  // namespace

void register_report_command(CLI::App& app) {
  auto settings = std::make_shared<ReportSettings>();
  CLI::App* command = app.add_subcommand(
      "report", "Summarise the result files of bench runs (e.g. of all shards of a batch) as one batch; exit status 1 "
      "when runs of the batch are missing");
  command->add_option("files", settings->files, "Result files (JSON lines) written by bench --out; - for standard input")
      ->type_name("FILE.jsonl")
      ->required();
  command->add_option("--plot", settings->plot, "Draw solved fraction and median fuel against the ratio (gnuplot)")
      ->type_name("FILE.png|FILE.svg");
  command->add_flag("--no-times", settings->no_times,
                    "Leave the wall-clock columns out of the summary, keeping what repeats exactly");
  command->callback([settings] { report(*settings); });
}
