// sat-host report: merges the result files of one or more bench runs (the
// shards of one batch, say) into the summary that one unsharded bench prints.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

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
  std::string group;
  std::string csv;
};

void report(const ReportSettings& settings) {
  std::vector<host::RunFacts> runs;
  try {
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
    host::check_distinct_runs(runs);
  } catch (const host::HostError& error) {
    throw cli::UsageError(std::string("sat-host report: ") + error.what());
  }
  const host::GroupBy group_by =
      settings.group.empty() ? host::default_group_by(runs) : host::parse_group_by(settings.group);
  std::fputs(host::summary_block(runs, !settings.no_times, group_by).c_str(), stdout);
  std::fflush(stdout);
  if (!settings.csv.empty()) {
    try {
      host::write_summary_csv(runs, !settings.no_times, group_by, settings.csv);
    } catch (const host::HostError& error) {
      throw cli::UsageError(std::string("sat-host report: ") + error.what());
    }
  }
  if (!settings.plot.empty()) {
    try {
      host::draw_batch_plot(runs, group_by, settings.plot);
    } catch (const host::HostError& error) {
      throw cli::UsageError(std::string("sat-host report: ") + error.what());
    }
    std::fprintf(stderr, "sat-host: plot written to %s\n", settings.plot.c_str());
  }
}

}  // namespace

void register_report_command(CLI::App& app) {
  auto settings = std::make_shared<ReportSettings>();
  CLI::App* command = app.add_subcommand(
      "report", "Summarise the result files of bench runs (e.g. of all shards of a batch) as one batch");
  command->add_option("files", settings->files, "Result files (JSON lines) written by bench --out; - for standard input")
      ->type_name("FILE.jsonl")
      ->required();
  command->add_option("--plot", settings->plot, "Draw the batch (gnuplot): for generated challenges the solved fraction with 95 % intervals and the "
                      "median fuel against the ratio; for files a cactus plot of runs solved within a fuel budget")
      ->type_name("FILE.png|FILE.svg");
  cli::add_group_options(*command, settings->group, settings->csv);
  command->add_flag("--no-times", settings->no_times,
                    "Leave the wall-clock, CPU and resident-set columns out of the summary, keeping what repeats "
                    "exactly");
  command->callback([settings] { report(*settings); });
}
