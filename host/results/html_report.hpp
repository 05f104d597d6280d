// The page of a batch that people share: one self-contained HTML file that
// opens anywhere without a network.  It holds, from the same result lines
// and summary rows as the text summary:
//   - where the results come from: tool version, module digest, machine,
//     start time, command line, batch identity, runs per outcome ("unknown"
//     for what the lines do not say);
//   - the summary table, sortable by a click on a column's header;
//   - the plots as inline SVG drawn by gnuplot: the phase-transition picture
//     of the generated runs, the cactus plot of the runs of files;
//   - every run in a collapsed table, filterable by outcome, with the shell
//     command that repeats it (host/results/run_command.hpp) and, when a replay
//     was run over the results, whether it agreed.
// Everything taken from the lines is escaped for HTML (host/results/
// html_writer.hpp).  The page's one script (html_report.js) is a few lines
// for sorting and filtering; a content security
// policy lets only that script run and nothing be fetched, and the tables
// read the same without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/host_error.hpp"
#include "host/results/html_writer.hpp"
#include "host/results/replay_agreement.hpp"
#include "host/results/run_command.hpp"
#include "host/results/summary.hpp"

namespace host {

struct ReportPage {
  std::vector<RunFacts> runs;                  // as the summary reads them
  std::vector<nlohmann::ordered_json> lines;   // the result line of runs[i] is lines[i]
  std::vector<ReplayAgreement> replay;         // empty when no replay was run
  std::optional<std::string> hyperparameters;  // the batch's text, when known, for the commands
  std::optional<double> time_limit_seconds;    // the batch's time limit per run, when known, for the commands
  std::optional<ChosenModule> module;          // the module the commands load (report --module)
  std::string missing;                // the batch's runs that no line records, in words; empty when none is missing
  GroupBy group_by = GroupBy::track;  // the summary's rows
  bool with_times = true;             // the summary's wall-clock, CPU and resident-set columns
  bool plots = true;                  // draw the plots (when gnuplot is installed)
};

// A HostError unless the page's name ends in .html or .htm (so that no
// results file is taken for the page), for checking before any work.
void check_html_target(const std::string& path);

// The whole page.  A HostError when a replay line names a run the results do
// not have (no run of that index, or one of another seed), or a run twice.
std::string html_report(const ReportPage& page);

// gnuplot's SVG picture for a page: gnuplot names the parts of a picture
// with fixed ids, so within one page each picture's ids get a prefix of
// their own, and the XML prologue goes.
std::string inline_svg(const std::string& svg, const std::string& prefix);

// Writes the page to `path` whole or not at all: into a temporary file
// beside it, renamed over it once complete.
void write_html_report(const std::string& path, const ReportPage& page);

}  // namespace host
