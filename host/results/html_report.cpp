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
#include "html_report_assets.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// The page's script (html_report.js) sorts the summary by a click on a
// header and filters the runs by outcome.  Cells with data-sort sort by that
// number, others by their text.  The filter starts hidden, since without the
// script it would do nothing.  A link can carry both:
// #outcome=crashed,timed_out&sort=-median_fuel opens the runs so filtered and
// sorts the summary by that column, descending.  The script and the styles
// (html_report.css) each begin on a line of their own in the page.
std::string page_script() { return "\n" + std::string(kPageScript); }
std::string page_style() { return "\n" + std::string(kPageStyle); }

constexpr char kUnknown[] = "unknown";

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

// A cell of the tables: its content, with a number to sort by.
struct Cell {
  std::function<void(HtmlWriter&)> content;
  std::optional<double> sort;
  std::string css_class;
};

Cell text_cell(std::string text, std::optional<double> sort = std::nullopt, std::string css_class = {}) {
  return {[text = std::move(text)](HtmlWriter& html) { html.text(text); }, sort, std::move(css_class)};
}

Cell code_cell(std::string text, std::string css_class) {
  return {[text = std::move(text)](HtmlWriter& html) { html.element("code", text); }, std::nullopt,
          std::move(css_class)};
}

void unknown_span(HtmlWriter& html, std::string_view text = kUnknown) {
  html.element("span", text, {{"class", "unknown"}});
}

Cell unknown_cell() {
  return {[](HtmlWriter& html) { unknown_span(html); }, -1, {}};
}

// An integer key of a line: unknown when absent, "-" when null.
Cell integer_cell(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr) return unknown_cell();
  if (value->is_null()) return text_cell("-", -1);
  if (value->is_number()) return text_cell(value->dump(), value->get<double>());
  return text_cell(value_text(*value));
}

void write_cell(HtmlWriter& html, const Cell& cell) {
  std::vector<HtmlAttribute> attributes;
  if (!cell.css_class.empty()) attributes.push_back({"class", cell.css_class});
  if (cell.sort) attributes.push_back({"data-sort", fixed(*cell.sort, 6)});
  html.open("td", attributes);
  cell.content(html);
  html.close("td");
}

// A column of a table: its header and how each row fills it.
template <typename Row>
struct Column {
  std::string header;
  std::function<Cell(const Row&)> cell;
};

// The header row; `scoped` marks each header as its column's.
template <typename Row>
void write_header_row(HtmlWriter& html, const std::vector<Column<Row>>& columns, bool scoped = true) {
  html.markup("<thead><tr>");
  for (const Column<Row>& column : columns) {
    html.element("th", column.header,
                 scoped ? std::vector<HtmlAttribute>{{"scope", "col"}} : std::vector<HtmlAttribute>{});
  }
  html.markup("</tr></thead>\n");
}

template <typename Row>
void write_row(HtmlWriter& html, const std::vector<Column<Row>>& columns, const Row& row,
               const std::vector<HtmlAttribute>& attributes = {}) {
  html.open("tr", attributes);
  for (const Column<Row>& column : columns) write_cell(html, column.cell(row));
  html.close("tr");
}

// The number a summary cell shows, to sort by: "35/50" by its count, ">=N"
// by N, "-" (unknown) below every figure.
double figure_of(const std::string& text) {
  const std::string number = text.rfind(">=", 0) == 0 ? text.substr(2) : text;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  return end == number.c_str() ? -1 : value;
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
    const std::string script = page_script();
    html_.markup("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    // Only the page's own script runs, and nothing is fetched or sent.  The
    // policy's quotes stand as they are; the hash is base64.
    html_.markup(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'sha256-");
    html_.embed(script_hash(script));
    html_.markup("'; base-uri 'none'; form-action 'none'\">\n");
    html_.markup("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html_.element("title", title()).markup("\n");
    html_.markup("<style>").embed(page_style()).markup("</style>\n</head>\n<body>\n");
    html_.element("h1", title()).markup("\n");
    if (!page_.missing.empty()) {
      html_.open("p", {{"class", "disagrees"}}).markup("Incomplete batch: ").text(page_.missing).close("p");
      html_.markup("\n");
    }
    provenance();
    outcomes();
    summary();
    plots();
    replay_totals();
    runs();
    html_.markup("<script>").embed(script).markup("</script>\n</body>\n</html>\n");
    return html_.html();
  }

 private:
  std::optional<std::uint64_t> index_of(std::size_t run) const {
    const Json* index = find(page_.lines[run], "index");
    if (index == nullptr || !index->is_number_unsigned()) return std::nullopt;
    return index->get<std::uint64_t>();
  }

  std::string title() const {
    return fmt::format("Batch of {} run{}", page_.runs.size(), page_.runs.size() == 1 ? "" : "s");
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

  void provenance() {
    struct Key {
      const char* key;
      const char* label;
    };
    static constexpr Key kKeys[] = {
        {"tool_version", "tool version"},
        {"module", "module"},
        {"module_sha256", "module SHA-256"},
        {"host", "machine"},
        {"cpu_model", "CPU model"},
        {"kernel_release", "kernel"},
        {"memory_total_bytes", "memory (bytes)"},
        {"started_at", "started"},
        {"command_line", "command line"},
        {"isolate", "isolation"},
        {"batch_id", "batch identity"},
        {"batch_runs", "runs in the batch"},
    };
    html_.markup("<h2>Where these results come from</h2>\n<table class=\"facts\">\n");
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
      html_.markup("<tr>").element("th", key.label, {{"scope", "row"}}).open("td");
      fact(key.key, std::move(values), unknown);
      html_.close("td").close("tr").markup("\n");
    }
    html_.markup("</table>\n");
  }

  void fact(std::string_view key, std::vector<std::pair<std::string, std::uint64_t>> values, std::uint64_t unknown) {
    if (values.empty()) return unknown_span(html_);
    if (key == "started_at" && values.size() > 1) {
      // Each run has its own start: the batch's span.
      std::sort(values.begin(), values.end());
      html_.element("code", values.front().first).markup(" to ").element("code", values.back().first);
    } else if (values.size() == 1) {
      html_.element("code", values.front().first);
      if (key == "batch_runs") html_.text(fmt::format(" ({} on this page)", page_.runs.size()));
    } else {
      constexpr std::size_t kShown = 5;
      for (std::size_t i = 0; i < values.size() && i < kShown; ++i) {
        if (i > 0) html_.markup("<br>");
        html_.element("code", values[i].first).text(fmt::format(" ({} runs)", values[i].second));
      }
      if (values.size() > kShown) html_.markup("<br>").text(fmt::format("and {} other values", values.size() - kShown));
    }
    if (unknown > 0) {
      html_.markup("<br>");
      unknown_span(html_);
      html_.text(fmt::format(" for {} runs", unknown));
    }
  }

  struct OutcomeRow {
    std::string label;
    std::uint64_t count = 0;
    bool is_outcome = true;  // else the line of solved runs
  };

  void outcomes() {
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t solved = 0;
    for (const RunFacts& run : page_.runs) {
      ++counts[run.outcome];
      solved += run.solved ? 1 : 0;
    }
    const std::vector<Column<OutcomeRow>> columns = {
        {"outcome",
         [](const OutcomeRow& row) {
           return text_cell(row.label, std::nullopt, row.is_outcome ? "outcome-" + row.label : "");
         }},
        {"runs", [](const OutcomeRow& row) { return text_cell(fmt::format("{}", row.count)); }},
    };
    html_.markup("<h2>Outcomes</h2>\n<table class=\"facts\">\n");
    write_header_row(html_, columns, false);
    html_.markup("<tbody>");
    for (const auto& [outcome, count] : counts) write_row(html_, columns, OutcomeRow{outcome, count});
    write_row(html_, columns, OutcomeRow{"solved (a recorded solution satisfies every clause)", solved, false});
    html_.markup("</tbody>\n</table>\n");
  }

  struct SummaryRow {
    const TrackSummary& row;
    std::vector<std::string> cells;  // summary_cells, one per summary column
    std::size_t position;            // in the summary's order, which sorting by the name column restores
  };

  // The group's name, then the summary's own columns, with the solved
  // fraction beside the count.
  std::vector<Column<SummaryRow>> summary_columns_of_page() const {
    std::vector<Column<SummaryRow>> columns = {
        {group_by_name(page_.group_by),
         [](const SummaryRow& row) { return text_cell(row.row.track, static_cast<double>(row.position), "name"); }}};
    const std::vector<std::string> names = summary_columns(page_.with_times);
    for (std::size_t i = 0; i < names.size(); ++i) {
      columns.push_back(
          {names[i], [i](const SummaryRow& row) { return text_cell(row.cells.at(i), figure_of(row.cells.at(i))); }});
      if (names[i] == "solved") {
        columns.push_back({"solved_fraction", [](const SummaryRow& row) {
                             return text_cell(fixed(row.row.solved_fraction(), 3), row.row.solved_fraction());
                           }});
      }
    }
    return columns;
  }

  void summary() {
    const std::vector<TrackSummary> rows = summarize(page_.runs, page_.group_by);
    const std::vector<Column<SummaryRow>> columns = summary_columns_of_page();
    html_.markup("<h2>Summary</h2>\n<p class=\"note\">One row per ").text(columns.front().header);
    html_.markup(
        "; medians are lower medians, p95 the nearest rank; a median fuel of &gt;=N fell on a run that ran out "
        "of fuel. Click a column's header to sort.</p>\n");
    html_.markup("<div class=\"wide\"><table id=\"summary\" class=\"sortable\">\n");
    write_header_row(html_, columns);
    html_.markup("<tbody>\n");
    std::size_t position = 0;
    for (const TrackSummary& row : rows) {
      write_row(html_, columns, SummaryRow{row, summary_cells(row, page_.with_times), position++});
      html_.markup("\n");
    }
    html_.markup("</tbody>\n</table></div>\n");
  }

  void plots() {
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
        pictures.push_back(inline_svg(plot_svg(make), fmt::format("plot{}-", pictures.size() + 1)));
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
    html_.markup("<h2>Plots</h2>\n");
    if (!missing.empty()) {
      html_.open("p", {{"class", "note"}}).markup("No plots: ").text(missing).markup(".").close("p").markup("\n");
    }
    for (const std::string& failure : failures) {
      html_.open("p", {{"class", "disagrees"}}).markup("A plot could not be drawn: ").text(failure).close("p");
      html_.markup("\n");
    }
    // gnuplot's SVG, whose texts gnuplot escapes itself.
    for (const std::string& picture : pictures) html_.markup("<figure>").embed(picture).markup("</figure>\n");
  }

  void replay_totals() {
    if (replay_.empty()) return;
    std::uint64_t agree = 0;
    for (const ReplayAgreement& agreement : replay_) agree += agreement.agrees ? 1 : 0;
    html_.markup("<h2>Replay</h2>\n<p>")
        .text(fmt::format("{} of {} replayed runs agree with their result lines", agree, replay_.size()));
    if (agree < replay_.size()) {
      html_.markup("; ").element("span", fmt::format("{} disagree", replay_.size() - agree), {{"class", "disagrees"}});
    }
    html_.markup(". The runs' table shows each.</p>\n");
  }

  // The columns of the runs' table, for the run of index i into the page's runs.
  std::vector<Column<std::size_t>> run_columns(const RunCommandOptions& command_options, bool& placeholder) const {
    std::vector<Column<std::size_t>> columns = {
        {"index", [this](std::size_t i) { return integer_cell(page_.lines[i], "index"); }},
        {"seed",
         [this](std::size_t i) {
           const Json* seed = find(page_.lines[i], "seed");
           return seed != nullptr ? code_cell(value_text(*seed), "name seed") : unknown_cell();
         }},
        {"track or file",
         [this](std::size_t i) {
           const RunFacts& run = page_.runs[i];
           return text_cell(run.file ? *run.file : run.track, std::nullopt, "name");
         }},
        {"outcome",
         [this](std::size_t i) {
           const std::string& outcome = page_.runs[i].outcome;
           return text_cell(outcome, std::nullopt, "name outcome-" + outcome);
         }},
        {"fuel used", [this](std::size_t i) { return integer_cell(page_.lines[i], "fuel_used"); }},
        {"signature", [this](std::size_t i) { return integer_cell(page_.lines[i], "runtime_signature"); }},
        {"peak memory (bytes)", [this](std::size_t i) { return integer_cell(page_.lines[i], "max_memory_usage"); }},
        {"CPU s",
         [this](std::size_t i) {
           const Json* user = find(page_.lines[i], "user_seconds");
           const Json* system = find(page_.lines[i], "system_seconds");
           if (user == nullptr || system == nullptr || !user->is_number() || !system->is_number())
             return unknown_cell();
           const double cpu = user->get<double>() + system->get<double>();
           return text_cell(fixed(cpu, 3), cpu);
         }},
        {"RSS (bytes)", [this](std::size_t i) { return integer_cell(page_.lines[i], "max_rss_bytes"); }},
    };
    if (!replay_.empty()) columns.push_back({"replay", [this](std::size_t i) { return replay_cell(i); }});
    columns.push_back({"command", [this, &command_options, &placeholder](std::size_t i) {
                         try {
                           const std::string command = run_command(page_.lines[i], command_options);
                           placeholder = placeholder || command.find(kHyperparametersPlaceholder) != std::string::npos;
                           return code_cell(command, "command");
                         } catch (const HostError& error) {
                           const std::string why = error.what();
                           return Cell{[why](HtmlWriter& html) { unknown_span(html, "no command: " + why); },
                                       std::nullopt, "command"};
                         }
                       }});
    return columns;
  }

  void runs() {
    std::map<std::string, std::uint64_t> outcomes;
    for (const RunFacts& run : page_.runs) ++outcomes[run.outcome];
    RunCommandOptions command_options;
    command_options.hyperparameters = page_.hyperparameters;
    command_options.time_limit_seconds = page_.time_limit_seconds;
    command_options.module = page_.module;
    bool placeholder = false;

    html_.markup("<h2>Runs</h2>\n<details id=\"runs-section\">\n")
        .element("summary", fmt::format("Every run ({})", page_.runs.size()))
        .markup("\n");
    html_.markup(
        "<p class=\"note\">Each command repeats its run on its own; run it from the folder the batch ran in, with "
        "<code>sat-host</code> on the PATH.</p>\n");
    module_note();
    html_.markup("<fieldset id=\"outcome-filter\" hidden><legend>Show the runs whose outcome is</legend>");
    for (const auto& [outcome, count] : outcomes) {
      html_.markup(" <label>")
          .open("input", {{"type", "checkbox"}, {"value", outcome}, {"checked", std::nullopt}})
          .text(fmt::format(" {} ({})", outcome, count))
          .close("label");
    }
    html_.markup("</fieldset>\n<div class=\"wide\"><table id=\"runs\">\n");
    const std::vector<Column<std::size_t>> columns = run_columns(command_options, placeholder);
    write_header_row(html_, columns);
    html_.markup("<tbody>\n");
    for (const std::size_t i : order_) {
      write_row(html_, columns, i, {{"data-outcome", page_.runs[i].outcome}});
      html_.markup("\n");
    }
    html_.markup("</tbody>\n</table></div>\n");
    if (placeholder) {
      html_.markup("<p class=\"note\">").element("code", kHyperparametersPlaceholder);
      html_.markup(
          " stands for the file of the batch's hyperparameter text: the results hold only its "
          "SHA-256.</p>\n");
    }
    html_.markup("</details>\n");
  }

  // Which module the commands load, and whether it is the build that made
  // the runs; a line's own module path is never put into a command.
  void module_note() {
    if (!page_.module) return;
    const std::string& chosen = page_.module->sha256;
    std::vector<std::string> others;
    for (const Json& line : page_.lines) {
      const Json* digest = find(line, "module_sha256");
      const std::string text = digest != nullptr && digest->is_string() ? digest->get<std::string>() : kUnknown;
      if (text != chosen && std::find(others.begin(), others.end(), text) == others.end()) others.push_back(text);
    }
    html_.markup("<p class=\"note\" id=\"commands-module\">The commands load ")
        .element("code", page_.module->path)
        .text(" (SHA-256 ")
        .element("code", chosen)
        .text(")");
    if (others.empty()) {
      html_.text(", the build that made every run.");
    } else {
      std::string made_by;
      for (const std::string& other : others) made_by += (made_by.empty() ? "" : ", ") + other;
      html_.text("; runs made by another build (SHA-256 " + made_by + ") name ")
          .element("code", kModulePlaceholder)
          .text(" instead: the file of that build, which the results do not hold.");
    }
    html_.markup(" <code>report --module</code> chooses the module.</p>\n");
  }

  Cell replay_cell(std::size_t run) const {
    const auto found = replayed_.find(run);
    if (found == replayed_.end()) {
      return {[](HtmlWriter& html) { unknown_span(html, "not replayed"); }, 0, "name"};
    }
    const ReplayAgreement& agreement = *found->second;
    if (agreement.agrees) return text_cell("agrees", 1, "name");
    return {[&agreement](HtmlWriter& html) {
              html.element("span", "disagrees", {{"class", "disagrees"}});
              for (const std::string& mismatch : agreement.mismatches) html.markup("<br>").element("code", mismatch);
            },
            -1, "name"};
  }

  const ReportPage& page_;
  std::vector<std::size_t> order_;       // the runs by index in the batch
  std::vector<ReplayAgreement> replay_;  // given, or read from the lines themselves
  std::map<std::size_t, const ReplayAgreement*> replayed_;
  HtmlWriter html_;
};

}  // namespace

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

void check_html_target(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension != ".html" && extension != ".htm") {
    throw HostError("page " + path + ": the name must end in .html or .htm");
  }
  WholeFile probe(path);
}

std::string html_report(const ReportPage& page) { return PageWriter(page).write(); }

void write_html_report(const std::string& path, const ReportPage& page) {
  check_html_target(path);
  WholeFile file(path);
  file.commit(html_report(page));
}

}  // namespace host
