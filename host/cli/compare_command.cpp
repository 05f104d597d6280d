// sat-host compare: batches side by side, one row per run of an instance,
// with each batch's figures (PAR-2, ratios to the first batch), the runs
// that differ where they should not, a CSV, plots and a page.  Files of one
// batch_id are its shards; batches come in the order they first appear.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/cli/commands.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/whole_file.hpp"
#include "host/results/compare_figures.hpp"
#include "host/results/compare_flags.hpp"
#include "host/results/compare_join.hpp"
#include "host/results/compare_page.hpp"
#include "host/results/compare_plots.hpp"
#include "host/results/compare_table.hpp"
#include "host/results/html_report.hpp"
#include "host/results/plot.hpp"
#include "host/results/summary_csv.hpp"

namespace {

struct CompareSettings {
  std::vector<std::string> files;
  std::vector<std::string> labels;
  std::string csv;
  std::string html;
  std::string plot;
  bool same_build = false;
};

// Every output checked before anything is read: its name, and that it is
// none of the result files and no other output (host/model/output_guard.hpp).
void check_outputs(const CompareSettings& settings) {
  cli::host_errors_as_usage([&] {
    if (!settings.plot.empty()) host::check_plot_name(settings.plot);
    if (!settings.csv.empty()) host::check_csv_target(settings.csv);
    if (!settings.html.empty()) host::check_html_target(settings.html);
    host::OutputPlan plan;
    for (const std::string& file : settings.files) plan.inputs.push_back({"the result file", file});
    plan.outputs = {{"--csv", settings.csv}, {"--html", settings.html}, {"--plot", settings.plot}};
    host::guard_outputs(plan);
  });
}

host::Comparison read_comparison(const CompareSettings& settings) {
  std::vector<std::unique_ptr<std::ifstream>> streams;
  std::vector<host::ResultFile> files;
  bool standard_input = false;
  for (const std::string& file : settings.files) {
    if (file == "-") {
      if (standard_input) throw cli::CommandError("- (standard input) is given twice");
      standard_input = true;
      files.push_back({"<standard input>", &std::cin});
      continue;
    }
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*in) throw cli::CommandError(file + ": cannot open the result file");
    files.push_back({file, in.get()});
    streams.push_back(std::move(in));
  }
  return cli::host_errors_as_usage(
      [&] { return host::join_batches(host::read_compared_batches(files, settings.labels)); });
}

int compare(const CompareSettings& settings) {
  check_outputs(settings);
  const host::Comparison comparison = read_comparison(settings);
  const host::ComparisonFigures figures = host::compare_figures(comparison);
  const std::vector<host::RunFlag> flags = host::compare_flags(comparison, settings.same_build);
  const std::string text = host::format_comparison(comparison, figures, flags);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!settings.csv.empty()) {
    cli::host_errors_as_usage([&] {
      host::WholeFile file(settings.csv);
      file.commit(host::format_comparison_csv(comparison, flags));
    });
    fmt::print(stderr, "sat-host: CSV written to {}\n", settings.csv);
  }
  if (!settings.plot.empty()) {
    cli::host_errors_as_usage(
        [&] { host::render_plot(host::compare_plot_input(comparison, settings.plot), settings.plot); });
    fmt::print(stderr, "sat-host: plot written to {}\n", settings.plot);
  }
  if (!settings.html.empty()) {
    cli::host_errors_as_usage([&] { host::write_compare_page(settings.html, {&comparison, &figures, &flags}); });
    fmt::print(stderr, "sat-host: page written to {}\n", settings.html);
  }
  return host::kSuccessStatus;
}

}  // namespace

cli::Command register_compare_command(CLI::App& app) {
  auto settings = std::make_shared<CompareSettings>();
  CLI::App* command = app.add_subcommand(
      "compare",
      "Compare batches side by side, one row per run of an instance: outcomes, fuel, CPU time, PAR-2, ratios to "
      "the first batch, and the runs whose recordings differ");
  command
      ->add_option("files", settings->files,
                   "Result files (bench --out or replay --out); files of one batch are its shards; - for standard "
                   "input")
      ->type_name("FILE.jsonl")
      ->required();
  command
      ->add_option("--label", settings->labels,
                   "Name the batches, in the order they first appear (default: a short name from each one's first "
                   "file); may be given once per batch")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_option("--csv", settings->csv, "Write the per-run table as CSV")->type_name("FILE.csv");
  command
      ->add_option("--html", settings->html,
                   "Write the comparison's page: one self-contained HTML file with the provenance side by side, the "
                   "figures, plots and every run")
      ->type_name("PAGE.html");
  command
      ->add_option("--plot", settings->plot,
                   "Draw the comparison (gnuplot): fuel and CPU time per run against the first batch, and a cactus "
                   "plot of every batch")
      ->type_name("FILE.png|FILE.svg");
  command->add_flag("--same-build", settings->same_build,
                    "The batches ran one build of the module: flag exact pairs whose fuel or signature differ (on "
                    "the same target architecture)");
  return {command, [settings] { return compare(*settings); }};
}
