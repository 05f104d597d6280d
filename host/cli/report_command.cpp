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
  std::fputs(host::summary_block(runs, !settings.no_times).c_str(), stdout);
  std::fflush(stdout);
  if (!settings.plot.empty()) {
    try {
      host::draw_plot(host::summarize(runs), settings.plot);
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
  command->add_option("--plot", settings->plot, "Draw solved fraction and median fuel against the ratio (gnuplot)")
      ->type_name("FILE.png|FILE.svg");
  command->add_flag("--no-times", settings->no_times,
                    "Leave the wall-clock columns out of the summary, keeping what repeats exactly");
  command->callback([settings] { report(*settings); });
}
