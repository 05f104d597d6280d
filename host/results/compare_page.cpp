#include "host/results/compare_page.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "host/model/sha256.hpp"
#include "host/model/whole_file.hpp"
#include "host/results/compare_plots.hpp"
#include "host/results/compare_table.hpp"
#include "host/results/html_report.hpp"
#include "html_report_assets.hpp"

namespace host {
namespace {

// The most flags the page lists one by one; the runs' table shows them all.
constexpr std::size_t kListedFlags = 200;

// A provenance cell's text, to tell whether the batches differ.
std::string provenance_text(const ProvenanceValues& values) {
  std::string text;
  for (const auto& [value, count] : values.values) text += value + '\n';
  return text + (values.unknown > 0 ? "?" : "") + (values.others > 0 ? "+" : "");
}

void provenance_cell(HtmlWriter& html, const ProvenanceValues& values, bool differs) {
  html.open("td", differs ? std::vector<HtmlAttribute>{{"class", "differs"}} : std::vector<HtmlAttribute>{});
  bool first = true;
  for (const auto& [value, count] : values.values) {
    if (!first) html.markup("<br>");
    html.element("code", value);
    if (values.values.size() > 1) html.text(fmt::format(" ({} runs)", count));
    first = false;
  }
  if (values.others > 0) html.markup("<br>").text(fmt::format("and {} runs of other values", values.others));
  if (values.unknown > 0) {
    if (!first) html.markup("<br>");
    html.element("span", values.values.empty() ? "unknown" : fmt::format("unknown for {} runs", values.unknown),
                 {{"class", "unknown"}});
  }
  html.close("td");
}

class CompareWriter {
 public:
  explicit CompareWriter(const ComparePage& page)
      : page_(page), comparison_(*page.comparison), figures_(*page.figures), flags_(*page.flags) {}

  std::string write() {
    const std::string script = "\n" + std::string(kPageScript) + kCompareScript;
    const std::string title = fmt::format("Comparison of {} batches", comparison_.batches.size());
    html_.markup("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    html_.markup(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'sha256-");
    html_.embed(sha256_base64(script));
    html_.markup("'; base-uri 'none'; form-action 'none'\">\n");
    html_.markup("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html_.element("title", title).markup("\n");
    html_.markup("<style>").embed("\n" + std::string(kPageStyle) + kCompareStyle).markup("</style>\n</head>\n<body>\n");
    html_.element("h1", title).markup("\n");
    provenance();
    flags();
    figures();
    plots();
    runs();
    html_.markup("<script>").embed(script).markup("</script>\n</body>\n</html>\n");
    return html_.html();
  }

 private:
  void provenance() {
    html_.markup("<h2>Where each batch comes from</h2>\n");
    html_.markup("<p class=\"note\">Highlighted: what differs between the batches.</p>\n");
    html_.markup("<div class=\"wide\"><table id=\"provenance\" class=\"facts\">\n<thead><tr><th></th>");
    for (const ComparedBatch& batch : comparison_.batches) html_.element("th", batch.label, {{"scope", "col"}});
    html_.markup("</tr></thead>\n<tbody>\n");
    // Files and batch identities differ between any two batches: only the
    // settings are highlighted.
    const auto row = [this](const char* label, const std::function<ProvenanceValues(const ComparedBatch&)>& of,
                            bool highlight = true) {
      std::vector<ProvenanceValues> cells;
      for (const ComparedBatch& batch : comparison_.batches) cells.push_back(of(batch));
      const bool differs = highlight && std::any_of(cells.begin(), cells.end(), [&cells](const ProvenanceValues& cell) {
                             return provenance_text(cell) != provenance_text(cells.front());
                           });
      html_.markup("<tr>").element("th", label, {{"scope", "row"}});
      for (const ProvenanceValues& cell : cells) provenance_cell(html_, cell, differs);
      html_.markup("</tr>\n");
    };
    const auto one = [](std::string text) {
      ProvenanceValues values;
      values.values.emplace_back(std::move(text), 1);
      return values;
    };
    row(
        "files",
        [&one](const ComparedBatch& batch) {
          std::string files;
          for (const std::string& file : batch.files) files += (files.empty() ? "" : " ") + file;
          return one(files);
        },
        false);
    row(
        "runs",
        [&one](const ComparedBatch& batch) {
          return one(fmt::format("{}{}", batch.runs.size(),
                                 batch.missing.empty() ? "" : " (incomplete: " + batch.missing + ")"));
        },
        false);
    row(
        "lines", [&one](const ComparedBatch& batch) { return one(batch.replay ? "a replay (replay --out)" : "bench"); },
        false);
    row("metered", [&one](const ComparedBatch& batch) { return one(batch.metered ? "yes" : "no"); });
    for (const ProvenanceKey& key : provenance_keys()) {
      row(
          key.label,
          [&key](const ComparedBatch& batch) {
            const auto found = batch.provenance.find(key.key);
            return found == batch.provenance.end() ? ProvenanceValues{} : found->second;
          },
          std::string_view(key.key) != "batch_id");
    }
    html_.markup("</tbody>\n</table></div>\n");
  }

  void flags() {
    html_.markup("<h2>Flags</h2>\n");
    if (flags_.empty()) {
      html_.markup(
          "<p>No flag: no exact pair with the same hyperparameters that both completed recorded differently.</p>\n");
      return;
    }
    html_.open("p", {{"class", "disagrees"}})
        .text(fmt::format("{} flag{}; differing recordings first.", flags_.size(), flags_.size() == 1 ? "" : "s"))
        .close("p");
    html_.markup("\n<ol class=\"flags\">\n");
    for (std::size_t i = 0; i < flags_.size() && i < kListedFlags; ++i) {
      const RunFlag& flag = flags_[i];
      const JoinedRow& row = comparison_.rows[flag.row];
      html_.markup("<li>")
          .element("code", row.instance)
          .text(fmt::format(" run {}: {} {} (", row.k, comparison_.batches[flag.batch].label, flag_name(flag.kind)))
          .element("code", row.runs[0]->facts.origin)
          .text(" and ")
          .element("code", row.runs[flag.batch]->facts.origin)
          .text(")")
          .markup("</li>\n");
    }
    html_.markup("</ol>\n");
    if (flags_.size() > kListedFlags) {
      html_.open("p", {{"class", "note"}})
          .text(fmt::format("and {} more: the runs' table shows every one.", flags_.size() - kListedFlags))
          .close("p");
    }
  }

  void figures() {
    html_.markup("<h2>Summary</h2>\n<div class=\"wide\"><table id=\"figures\" class=\"sortable\">\n<thead><tr>");
    for (const char* header : {"batch", "runs", "solved", "PAR-2 fuel", "PAR-2 CPU s", "fuel ratio median",
                               "fuel ratio geomean", "CPU ratio median", "CPU ratio geomean"}) {
      html_.element("th", header, {{"scope", "col"}});
    }
    html_.markup("</tr></thead>\n<tbody>\n");
    std::vector<std::string> notes;
    for (std::size_t b = 0; b < figures_.batches.size(); ++b) {
      const BatchFigures& batch = figures_.batches[b];
      html_.markup("<tr>");
      html_.element("td", comparison_.batches[b].label, {{"class", "name"}, {"data-sort", fmt::format("{}", b)}});
      number(static_cast<double>(batch.runs), fmt::format("{}", batch.runs));
      number(static_cast<double>(batch.solved), fmt::format("{}", batch.solved));
      figure(batch.par2_fuel, 0);
      figure(batch.par2_cpu, 3);
      for (const RatioFigures* ratio : {&batch.fuel_ratio, &batch.cpu_ratio}) {
        if (b == 0) {
          number(1, "1");
          number(1, "1");
        } else {
          figure(ratio->median, 4);
          figure(ratio->geometric_mean, 4);
        }
      }
      html_.markup("</tr>\n");
    }
    html_.markup("</tbody>\n</table></div>\n<ul class=\"note\">\n");
    for (const std::string& note : comparison_notes(comparison_, figures_)) html_.element("li", note).markup("\n");
    html_.markup("</ul>\n");
  }

  void number(double sort, const std::string& text) {
    html_.element("td", text, {{"data-sort", fmt::format("{:.6f}", sort)}});
  }

  void figure(const Figure& value, int decimals) {
    if (value.value) return number(*value.value, figure_text(value, decimals));
    html_.open("td", {{"data-sort", "-1"}, {"title", value.why_not}}).text(kNoFigure).close("td");
  }

  void plots() {
    if (!page_.plots) return;
    html_.markup("<h2>Plots</h2>\n");
    try {
      const std::string svg =
          plot_svg([this](const std::string& path) { return compare_plot_input(comparison_, path); });
      html_.markup("<figure>").embed(inline_svg(svg, "plot1-")).markup("</figure>\n");
    } catch (const GnuplotMissing& error) {
      html_.open("p", {{"class", "note"}}).markup("No plots: ").text(error.what()).markup(".").close("p");
    } catch (const HostError& error) {
      html_.open("p", {{"class", "disagrees"}}).markup("The plots could not be drawn: ").text(error.what()).close("p");
    }
  }

  void runs() {
    const std::vector<std::string> row_flags = flags_by_row(comparison_, flags_);
    std::vector<std::string> solved_of(comparison_.rows.size());
    for (std::size_t r = 0; r < comparison_.rows.size(); ++r) {
      std::vector<bool> solved_by;
      for (const ComparedRun* run : comparison_.rows[r].runs) solved_by.push_back(run != nullptr && run->facts.solved);
      solved_of[r] = solved_set_name(comparison_, solved_by);
    }
    std::uint64_t partial = 0;
    for (const JoinedRow& row : comparison_.rows) partial += row.present() < row.runs.size() ? 1 : 0;
    html_.markup("<h2>Runs</h2>\n");
    html_.markup(
        "<p class=\"note\">One row per run of an instance in any batch. <em>seed</em> says whether the batches "
        "ran it with the same solver seed (an exact pair). Click a column's header to sort.</p>\n");
    html_.markup("<fieldset id=\"solved-filter\" hidden><legend>Show the runs solved by</legend>");
    const auto choice = [this](const std::string& value, const std::string& label, std::uint64_t count, bool checked) {
      std::vector<HtmlAttribute> attributes = {{"type", "radio"}, {"name", "solved"}, {"value", value}};
      if (checked) attributes.push_back({"checked", std::nullopt});
      html_.markup(" <label>").open("input", attributes).text(fmt::format(" {} ({})", label, count)).close("label");
    };
    choice("", "any", comparison_.rows.size(), true);
    for (const SolvedSet& set : figures_.solved_sets) {
      const std::string name = solved_set_name(comparison_, set.solved_by);
      choice(name, name, set.rows, false);
    }
    std::uint64_t flagged = 0;
    for (const std::string& text : row_flags) flagged += text.empty() ? 0 : 1;
    if (flagged > 0) choice("flagged", "flagged", flagged, false);
    if (partial > 0) choice("partial", "in some batches only", partial, false);
    html_.markup("</fieldset>\n<div class=\"wide\"><table id=\"runs\" class=\"sortable\">\n<thead><tr>");
    const std::vector<std::string> columns = compare_columns(comparison_);
    for (const std::string& column : columns) html_.element("th", column, {{"scope", "col"}});
    html_.markup("</tr></thead>\n<tbody>\n");
    for (std::size_t r = 0; r < comparison_.rows.size(); ++r) {
      const JoinedRow& row = comparison_.rows[r];
      std::vector<HtmlAttribute> attributes = {{"data-solved", solved_of[r]}};
      if (!row_flags[r].empty()) attributes.push_back({"data-flagged", std::nullopt});
      if (row.present() < row.runs.size()) attributes.push_back({"data-partial", std::nullopt});
      html_.open("tr", attributes);
      const std::vector<std::string> cells = compare_cells(comparison_, row, row_flags[r], false);
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string& cell = cells[c];
        std::vector<HtmlAttribute> cell_attributes;
        if (c == 0 || c == 2 || c == 3 || c + 1 == cells.size()) {
          cell_attributes.push_back({"class", c + 1 == cells.size() && !cell.empty() ? "name disagrees" : "name"});
        } else if (cell == kNoFigure) {
          cell_attributes.push_back({"class", "absent"});
          cell_attributes.push_back({"data-sort", "-1"});
        } else {
          const std::string digits = cell.rfind(">=", 0) == 0 ? cell.substr(2) : cell;
          char* end = nullptr;
          const double value = std::strtod(digits.c_str(), &end);
          if (end != digits.c_str() && *end == '\0')
            cell_attributes.push_back({"data-sort", fmt::format("{:.6f}", value)});
        }
        html_.element("td", cell, cell_attributes);
      }
      html_.markup("</tr>\n");
    }
    html_.markup("</tbody>\n</table></div>\n");
  }

  const ComparePage& page_;
  const Comparison& comparison_;
  const ComparisonFigures& figures_;
  const std::vector<RunFlag>& flags_;
  HtmlWriter html_;
};

}  // namespace

std::string compare_page(const ComparePage& page) { return CompareWriter(page).write(); }

void write_compare_page(const std::string& path, const ComparePage& page) {
  check_html_target(path);
  WholeFile file(path);
  file.commit(compare_page(page));
}

}  // namespace host
