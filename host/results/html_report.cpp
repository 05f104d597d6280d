#include "host/results/html_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "host/model/sha256.hpp"
#include "host/model/whole_file.hpp"
#include "host/results/plot.hpp"
#include "host/results/run_command.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// Sorting the summary by a click on a header, and filtering the runs by
// outcome.  Cells with data-sort sort by that number, others by their text.
// The filter starts hidden, since without the script it would do nothing.
// A link can carry both: #outcome=crashed,timed_out&sort=-median_fuel opens
// the runs so filtered and sorts the summary by that column, descending.
constexpr const char* kScript = R"JS(
var link = new URLSearchParams(location.hash.slice(1));
var sorters = {};
document.querySelectorAll('table.sortable').forEach(function (table) {
  var headers = table.querySelectorAll('thead th');
  headers.forEach(function (header, column) {
    header.tabIndex = 0;
    function sort() {
      var ascending = header.getAttribute('aria-sort') !== 'ascending';
      headers.forEach(function (other) { other.removeAttribute('aria-sort'); });
      header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var key = function (row) {
        var cell = row.cells[column], value = cell.getAttribute('data-sort');
        return value === null ? cell.textContent : parseFloat(value);
      };
      Array.from(body.rows).sort(function (a, b) {
        var x = key(a), y = key(b);
        var order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
        return ascending ? order : -order;
      }).forEach(function (row) { body.appendChild(row); });
    }
    sorters[header.textContent] = sort;
    header.addEventListener('click', sort);
    header.addEventListener('keydown', function (event) { if (event.key === 'Enter') sort(); });
  });
});
var filter = document.getElementById('outcome-filter');
if (filter) {
  filter.hidden = false;
  var boxes = filter.querySelectorAll('input');
  var apply = function () {
    var shown = {};
    boxes.forEach(function (box) { shown[box.value] = box.checked; });
    document.querySelectorAll('#runs tbody tr').forEach(function (row) {
      row.hidden = !shown[row.getAttribute('data-outcome')];
    });
  };
  filter.addEventListener('change', apply);
  if (link.has('outcome')) {
    var keep = link.get('outcome').split(',');
    boxes.forEach(function (box) { box.checked = keep.indexOf(box.value) >= 0; });
    apply();
    document.getElementById('runs-section').open = true;
  }
}
var by = link.get('sort') || '';
var sorter = sorters[by.replace(/^-/, '')];
if (sorter) {
  sorter();
  if (by.charAt(0) === '-') sorter();
}
)JS";

constexpr const char* kStyle = R"CSS(
body { font: 14px/1.45 system-ui, sans-serif; margin: 1.5em auto; max-width: 1400px; padding: 0 1em; color: #1d1d1f; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.25em 0.6em; border-bottom: 1px solid #e3e3e3; text-align: right; vertical-align: top; }
th { background: #f1f3f6; }
th:first-child, td:first-child, table.facts td, table.facts th { text-align: left; }
table.sortable th { cursor: pointer; user-select: none; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
tbody tr:nth-child(even) { background: #fafbfc; }
td.name, td.command { text-align: left; }
code { font: 12px/1.3 ui-monospace, monospace; word-break: break-all; }
td.command code { user-select: all; }
.outcome-completed { color: #17653a; }
.outcome-out_of_fuel, .outcome-timed_out { color: #8a5a00; }
.outcome-crashed, .outcome-allocation_failure, .disagrees { color: #b3261e; font-weight: 600; }
.unknown { color: #888; font-style: italic; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
fieldset { border: 1px solid #ccc; margin: 0.6em 0; }
details > summary { cursor: pointer; font-weight: 600; margin: 0.6em 0; }
.note { color: #555; }
div.wide { overflow-x: auto; }
#runs th { text-align: left; }
td.seed code { display: inline-block; width: 32ch; }
)CSS";

const char* const kUnknown = "unknown";

// The base64 SHA-256 of the script, as a content security policy names it.
std::string script_hash(const std::string& script) { return sha256_base64(script); }

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const Json* find(const Json& line, const char* key) {
  const auto found = line.find(key);
  return found == line.end() ? nullptr : &*found;
}

// A value as a reader sees it: text as it stands, an argument vector as one
// shell command line, anything else as JSON.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& word) { return word.is_string(); })) {
    std::string line;
    for (const Json& word : value) line += (line.empty() ? "" : " ") + shell_quoted(word.get<std::string>());
    return line;
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A cell of the tables: escaped text, with a number to sort by.
struct Cell {
  std::string html;
  std::optional<double> sort;
  std::string css_class;
};

Cell text_cell(const std::string& text, std::optional<double> sort = std::nullopt) {
  return {html_escaped(text), sort, {}};
}

Cell unknown_cell() { return {std::string("<span class=\"unknown\">") + kUnknown + "</span>", -1, {}}; }

// An integer key of a line: unknown when absent, "-" when null.
Cell integer_cell(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr) return unknown_cell();
  if (value->is_null()) return text_cell("-", -1);
  if (value->is_number()) return text_cell(value->dump(), value->get<double>());
  return text_cell(value_text(*value));
}

void append_cell(std::string& html, const Cell& cell, const char* tag = "td") {
  html += "<";
  html += tag;
  if (!cell.css_class.empty()) html += " class=\"" + cell.css_class + "\"";
  if (cell.sort) html += " data-sort=\"" + fixed(*cell.sort, 6) + "\"";
  html += ">" + cell.html + "</" + tag + ">";
}

void append_header_row(std::string& html, const std::vector<std::string>& names) {
  html += "<thead><tr>";
  for (const std::string& name : names) html += "<th scope=\"col\">" + html_escaped(name) + "</th>";
  html += "</tr></thead>\n";
}

// The number a summary cell shows, to sort by: "35/50" by its count, ">=N"
// by N, "-" (unknown) below every figure.
double figure_of(const std::string& text) {
  const std::string number = text.rfind(">=", 0) == 0 ? text.substr(2) : text;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  return end == number.c_str() ? -1 : value;
}

// gnuplot names the parts of a picture with fixed ids; within one page each
// picture's ids get a prefix of their own, and the XML prologue goes.
std::string inline_svg(const std::string& svg, const std::string& prefix) {
  const std::size_t start = svg.find("<svg");
  if (start == std::string::npos) throw HostError("gnuplot drew no SVG picture");
  std::string text = svg.substr(start);
  for (const std::string from : {" id='", " id=\"", "href='#", "href=\"#", "url(#"}) {
    std::string renamed;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
      renamed += text.substr(at, found - at) + from + prefix;
    }
    text = renamed + text.substr(at);
  }
  return text;
}

class PageWriter {
 public:
  explicit PageWriter(const ReportPage& page) : page_(page) {
    if (page.lines.size() != page.runs.size()) throw HostError("the page needs one result line per run");
    for (std::size_t i = 0; i < page.runs.size(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
      return index_of(a).value_or(UINT64_MAX) < index_of(b).value_or(UINT64_MAX);
    });
    replay_ = page.replay;
    if (replay_.empty()) {
      // The lines of `sat-host replay --out` carry their own agreement.
      for (std::size_t i = 0; i < page.runs.size(); ++i) {
        const RunFacts& run = page.runs[i];
        if (!run.agrees) continue;
        const Json* seed = find(page.lines[i], "seed");
        replay_.push_back(
            {run.index, *run.agrees, run.disagreements,
             seed != nullptr && seed->is_string() ? std::optional(seed->get<std::string>()) : std::nullopt,
             run.origin});
      }
    }
    check_replay();
  }

  std::string write() {
    const std::string script = kScript;
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Only the page's own script runs, and nothing is fetched or sent.
    html +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'sha256-" +
        script_hash(script) + "'; base-uri 'none'; form-action 'none'\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html +=
        "<title>" + html_escaped(title()) + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    html += "<h1>" + html_escaped(title()) + "</h1>\n";
    if (!page_.missing.empty()) {
      html += "<p class=\"disagrees\">Incomplete batch: " + html_escaped(page_.missing) + "</p>\n";
    }
    provenance(html);
    outcomes(html);
    summary(html);
    plots(html);
    replay_totals(html);
    runs(html);
    html += "<script>" + script + "</script>\n</body>\n</html>\n";
    return html;
  }

 private:
  std::optional<std::uint64_t> index_of(std::size_t run) const {
    const Json* index = find(page_.lines[run], "index");
    if (index == nullptr || !index->is_number_unsigned()) return std::nullopt;
    return index->get<std::uint64_t>();
  }

  std::string title() const {
    return "Batch of " + std::to_string(page_.runs.size()) + " run" + (page_.runs.size() == 1 ? "" : "s");
  }

  void check_replay() {
    std::map<std::uint64_t, std::size_t> runs_by_index;
    for (std::size_t i = 0; i < page_.runs.size(); ++i) {
      if (const auto index = index_of(i)) runs_by_index.emplace(*index, i);
    }
    for (const ReplayAgreement& agreement : replay_) {
      const auto run = runs_by_index.find(agreement.index);
      if (run == runs_by_index.end()) {
        throw HostError(fmt::format("{}: index {} is no run of these results", agreement.origin, agreement.index));
      }
      const Json* seed = find(page_.lines[run->second], "seed");
      if (agreement.seed && seed != nullptr && seed->is_string() && seed->get<std::string>() != *agreement.seed) {
        throw HostError(fmt::format("{}: the replay of another run: run {} has seed {}, the replayed one {}",
                                    agreement.origin, agreement.index, seed->get<std::string>(), *agreement.seed));
      }
      if (!replayed_.emplace(run->second, &agreement).second) {
        throw HostError(fmt::format("{}: run {} is replayed twice", agreement.origin, agreement.index));
      }
    }
  }

  void provenance(std::string& html) const {
    struct Key {
      const char* key;
      const char* label;
    };
    static constexpr Key kKeys[] = {
        {"tool_version", "tool version"},    {"module", "module"},
        {"module_sha256", "module SHA-256"}, {"host", "machine"},
        {"started_at", "started"},           {"command_line", "command line"},
        {"batch_id", "batch identity"},      {"batch_runs", "runs in the batch"},
    };
    html += "<h2>Where these results come from</h2>\n<table class=\"facts\">\n";
    for (const Key& key : kKeys) {
      // Each distinct value with the number of runs whose line has it.
      std::vector<std::pair<std::string, std::uint64_t>> values;
      std::uint64_t unknown = 0;
      for (const Json& line : page_.lines) {
        const Json* value = find(line, key.key);
        if (value == nullptr || value->is_null()) {
          ++unknown;
          continue;
        }
        const std::string text = value_text(*value);
        const auto seen =
            std::find_if(values.begin(), values.end(), [&text](const auto& v) { return v.first == text; });
        if (seen == values.end()) {
          values.emplace_back(text, 1);
        } else {
          ++seen->second;
        }
      }
      html += "<tr><th scope=\"row\">" + std::string(key.label) + "</th><td>";
      html += fact_html(key.key, values, unknown);
      html += "</td></tr>\n";
    }
    html += "</table>\n";
  }

  std::string fact_html(std::string_view key, std::vector<std::pair<std::string, std::uint64_t>> values,
                        std::uint64_t unknown) const {
    const std::string unknown_html = std::string("<span class=\"unknown\">") + kUnknown + "</span>";
    std::string html;
    if (values.empty()) return unknown_html;
    if (key == "started_at" && values.size() > 1) {
      // Each run has its own start: the batch's span.
      std::sort(values.begin(), values.end());
      html = "<code>" + html_escaped(values.front().first) + "</code> to <code>" + html_escaped(values.back().first) +
             "</code>";
    } else if (values.size() == 1) {
      html = "<code>" + html_escaped(values.front().first) + "</code>";
      if (key == "batch_runs") html += " (" + std::to_string(page_.runs.size()) + " on this page)";
    } else {
      constexpr std::size_t kShown = 5;
      for (std::size_t i = 0; i < values.size() && i < kShown; ++i) {
        html += (i == 0 ? "" : "<br>") + std::string("<code>") + html_escaped(values[i].first) + "</code> (" +
                std::to_string(values[i].second) + " runs)";
      }
      if (values.size() > kShown) html += "<br>and " + std::to_string(values.size() - kShown) + " other values";
    }
    if (unknown > 0) html += "<br>" + unknown_html + " for " + std::to_string(unknown) + " runs";
    return html;
  }

  void outcomes(std::string& html) const {
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t solved = 0;
    for (const RunFacts& run : page_.runs) {
      ++counts[run.outcome];
      solved += run.solved ? 1 : 0;
    }
    html +=
        "<h2>Outcomes</h2>\n<table class=\"facts\">\n<thead><tr><th>outcome</th><th>runs</th></tr></thead>\n<tbody>";
    for (const auto& [outcome, count] : counts) {
      html += "<tr><td class=\"outcome-" + html_escaped(outcome) + "\">" + html_escaped(outcome) + "</td><td>" +
              std::to_string(count) + "</td></tr>";
    }
    html += "<tr><td>solved (a recorded solution satisfies every clause)</td><td>" + std::to_string(solved) +
            "</td></tr></tbody>\n</table>\n";
  }

  void summary(std::string& html) const {
    const std::vector<TrackSummary> rows = summarize(page_.runs, page_.group_by);
    std::vector<std::string> names = {group_by_name(page_.group_by)};
    std::size_t solved_column = 0;
    for (const std::string& name : summary_columns(page_.with_times)) {
      names.push_back(name);
      // The fraction beside the count.
      if (name == "solved") {
        solved_column = names.size() - 1;
        names.push_back("solved_fraction");
      }
    }
    html += "<h2>Summary</h2>\n<p class=\"note\">One row per " + html_escaped(names.front()) +
            "; medians are lower medians, p95 the nearest rank; a median fuel of &gt;=N fell on a run that ran out "
            "of fuel. Click a column's header to sort.</p>\n";
    html += "<div class=\"wide\"><table id=\"summary\" class=\"sortable\">\n";
    append_header_row(html, names);
    html += "<tbody>\n";
    std::size_t position = 0;
    for (const TrackSummary& row : rows) {
      std::vector<Cell> cells;
      Cell name = text_cell(row.track, static_cast<double>(position++));
      name.css_class = "name";
      cells.push_back(name);
      for (const std::string& text : summary_cells(row, page_.with_times)) {
        cells.push_back(text_cell(text, figure_of(text)));
        if (cells.size() - 1 == solved_column) {
          cells.push_back(text_cell(fixed(row.solved_fraction(), 3), row.solved_fraction()));
        }
      }
      html += "<tr>";
      for (const Cell& cell : cells) append_cell(html, cell);
      html += "</tr>\n";
    }
    html += "</tbody>\n</table></div>\n";
  }

  void plots(std::string& html) const {
    if (!page_.plots) return;
    std::vector<RunFacts> generated;
    std::vector<RunFacts> from_files;
    for (std::size_t i = 0; i < page_.runs.size(); ++i) {
      (page_.runs[i].file ? from_files : generated).push_back(page_.runs[i]);
    }
    // Pictures with something to draw; a failure to draw one is said on the page.
    std::vector<std::string> pictures;
    std::vector<std::string> failures;
    std::string missing;
    const auto draw = [&](const std::function<PlotInput(const std::string&)>& make) {
      if (!missing.empty()) return;
      try {
        pictures.push_back(inline_svg(plot_svg(make), "plot" + std::to_string(pictures.size() + 1) + "-"));
      } catch (const GnuplotMissing& error) {
        missing = error.what();
      } catch (const HostError& error) {
        failures.push_back(error.what());
      }
    };
    const std::vector<TrackSummary> rows = summarize(generated);
    if (std::any_of(rows.begin(), rows.end(),
                    [](const TrackSummary& row) { return row.shape && row.shape->num_variables != 0; })) {
      draw([&rows](const std::string& path) { return plot_input(rows, path); });
    }
    if (std::any_of(from_files.begin(), from_files.end(),
                    [](const RunFacts& run) { return run.solved && run.fuel_used && *run.fuel_used > 0; })) {
      const GroupBy group_by = page_.group_by;
      draw([&from_files, group_by](const std::string& path) { return cactus_input(from_files, group_by, path); });
    }
    if (pictures.empty() && failures.empty() && missing.empty()) return;
    html += "<h2>Plots</h2>\n";
    if (!missing.empty()) html += "<p class=\"note\">No plots: " + html_escaped(missing) + ".</p>\n";
    for (const std::string& failure : failures) {
      html += "<p class=\"disagrees\">A plot could not be drawn: " + html_escaped(failure) + "</p>\n";
    }
    for (const std::string& picture : pictures) html += "<figure>" + picture + "</figure>\n";
  }

  void replay_totals(std::string& html) const {
    if (replay_.empty()) return;
    std::uint64_t agree = 0;
    for (const ReplayAgreement& agreement : replay_) agree += agreement.agrees ? 1 : 0;
    html += "<h2>Replay</h2>\n<p>" + std::to_string(agree) + " of " + std::to_string(replay_.size()) +
            " replayed runs agree with their result lines";
    if (agree < replay_.size()) {
      html += "; <span class=\"disagrees\">" + std::to_string(replay_.size() - agree) + " disagree</span>";
    }
    html += ". The runs' table shows each.</p>\n";
  }

  void runs(std::string& html) const {
    std::map<std::string, std::uint64_t> outcomes;
    for (const RunFacts& run : page_.runs) ++outcomes[run.outcome];
    RunCommandOptions command_options;
    command_options.hyperparameters = page_.hyperparameters;
    command_options.time_limit_seconds = page_.time_limit_seconds;
    bool placeholder = false;

    html += "<h2>Runs</h2>\n<details id=\"runs-section\">\n<summary>Every run (" + std::to_string(page_.runs.size()) +
            ")</summary>\n";
    html +=
        "<p class=\"note\">Each command repeats its run on its own; run it from the folder the batch ran in, with "
        "<code>sat-host</code> on the PATH.</p>\n";
    html += "<fieldset id=\"outcome-filter\" hidden><legend>Show the runs whose outcome is</legend>";
    for (const auto& [outcome, count] : outcomes) {
      html += " <label><input type=\"checkbox\" value=\"" + html_escaped(outcome) + "\" checked> " +
              html_escaped(outcome) + " (" + std::to_string(count) + ")</label>";
    }
    html += "</fieldset>\n<div class=\"wide\"><table id=\"runs\">\n";
    std::vector<std::string> names = {"index",      "seed",      "track or file",       "outcome",
                                      "fuel used",  "signature", "peak memory (bytes)", "CPU s",
                                      "RSS (bytes)"};
    if (!replay_.empty()) names.push_back("replay");
    names.push_back("command");
    append_header_row(html, names);
    html += "<tbody>\n";
    for (const std::size_t i : order_) {
      const RunFacts& run = page_.runs[i];
      const Json& line = page_.lines[i];
      html += "<tr data-outcome=\"" + html_escaped(run.outcome) + "\">";
      append_cell(html, integer_cell(line, "index"));
      const Json* seed = find(line, "seed");
      append_cell(html, seed != nullptr ? Cell{"<code>" + html_escaped(value_text(*seed)) + "</code>", {}, "name seed"}
                                        : unknown_cell());
      Cell subject = text_cell(run.file ? *run.file : run.track);
      subject.css_class = "name";
      append_cell(html, subject);
      Cell outcome = text_cell(run.outcome);
      outcome.css_class = "name outcome-" + html_escaped(run.outcome);
      append_cell(html, outcome);
      append_cell(html, integer_cell(line, "fuel_used"));
      append_cell(html, integer_cell(line, "runtime_signature"));
      append_cell(html, integer_cell(line, "max_memory_usage"));
      const Json* user = find(line, "user_seconds");
      const Json* system = find(line, "system_seconds");
      if (user != nullptr && system != nullptr && user->is_number() && system->is_number()) {
        const double cpu = user->get<double>() + system->get<double>();
        append_cell(html, text_cell(fixed(cpu, 3), cpu));
      } else {
        append_cell(html, unknown_cell());
      }
      append_cell(html, integer_cell(line, "max_rss_bytes"));
      if (!replay_.empty()) append_cell(html, replay_cell(i));
      try {
        const std::string command = run_command(line, command_options);
        placeholder = placeholder || command.find(kHyperparametersPlaceholder) != std::string::npos;
        append_cell(html, Cell{"<code>" + html_escaped(command) + "</code>", {}, "command"});
      } catch (const HostError& error) {
        append_cell(
            html, Cell{"<span class=\"unknown\">no command: " + html_escaped(error.what()) + "</span>", {}, "command"});
      }
      html += "</tr>\n";
    }
    html += "</tbody>\n</table></div>\n";
    if (placeholder) {
      html += std::string("<p class=\"note\"><code>") + kHyperparametersPlaceholder +
              "</code> stands for the file of the batch's hyperparameter text: the results hold only its "
              "SHA-256.</p>\n";
    }
    html += "</details>\n";
  }

  Cell replay_cell(std::size_t run) const {
    const auto found = replayed_.find(run);
    if (found == replayed_.end()) return {"<span class=\"unknown\">not replayed</span>", 0, "name"};
    const ReplayAgreement& agreement = *found->second;
    if (agreement.agrees) return {"agrees", 1, "name"};
    std::string html = "<span class=\"disagrees\">disagrees</span>";
    for (const std::string& mismatch : agreement.mismatches) html += "<br><code>" + html_escaped(mismatch) + "</code>";
    return {html, -1, "name"};
  }

  const ReportPage& page_;
  std::vector<std::size_t> order_;       // the runs by index in the batch
  std::vector<ReplayAgreement> replay_;  // given, or read from the lines themselves
  std::map<std::size_t, const ReplayAgreement*> replayed_;
};

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void check_html_target(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension != ".html" && extension != ".htm") {
    throw HostError("page " + path + ": the name must end in .html or .htm");
  }
}

std::string html_report(const ReportPage& page) { return PageWriter(page).write(); }

void write_html_report(const std::string& path, const ReportPage& page) {
  check_html_target(path);
  WholeFile file(path);
  file.commit(html_report(page));
}

}  // namespace host
