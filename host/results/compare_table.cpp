#include "host/results/compare_table.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "host/model/run_result.hpp"

namespace host {
namespace {

// Control bytes as \xNN, so that a file's name cannot move the terminal's cursor.
std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else {
      shown += fmt::format("\\x{:02x}", byte);
    }
  }
  return shown;
}

// Columns a text takes on a terminal: one per UTF-8 sequence.
std::size_t width_of(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

// Rows of cells as a table: left-aligned text columns, right-aligned figures.
// `row(i)` makes row i's cells; it is called twice per row (once for the
// widths, once for the text), so that the cells of a long table are never
// all held at once.
std::string aligned(std::size_t rows, const std::function<std::vector<std::string>(std::size_t)>& row,
                    std::size_t text_columns) {
  std::vector<std::size_t> widths;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<std::string> cells = row(r);
    widths.resize(std::max(widths.size(), cells.size()), 0);
    for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], width_of(cells[c]));
  }
  std::string text;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<std::string> cells = row(r);
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string pad(widths[c] - width_of(cells[c]), ' ');
      if (c > 0) line += "  ";
      line += c < text_columns ? cells[c] + pad : pad + cells[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string aligned(const std::vector<std::vector<std::string>>& rows, std::size_t text_columns) {
  return aligned(
      rows.size(), [&rows](std::size_t r) { return rows[r]; }, text_columns);
}

}  // namespace

std::string present_in(const Comparison& comparison, const JoinedRow& row) {
  if (row.present() == row.runs.size()) return "all";
  std::vector<bool> in;
  for (const ComparedRun* run : row.runs) in.push_back(run != nullptr);
  return solved_set_name(comparison, in);
}

std::vector<std::string> compare_columns(const Comparison& comparison) {
  std::vector<std::string> columns = {"instance", "run", "in", "seed"};
  for (const ComparedBatch& batch : comparison.batches) {
    for (const char* column : {"outcome", "solved", "fuel_used", "cpu_seconds", "peak_memory"}) {
      columns.push_back(batch.label + " " + column);
    }
  }
  columns.push_back("flags");
  return columns;
}

std::vector<std::string> compare_cells(const Comparison& comparison, const JoinedRow& row, const std::string& flags,
                                       bool csv) {
  const std::string none = csv ? "" : kNoFigure;
  std::vector<std::string> cells = {csv ? row.instance : printable(row.instance), fmt::format("{}", row.k),
                                    present_in(comparison, row),
                                    row.present() < 2 ? none
                                    : row.exact       ? "same"
                                                      : "differs"};
  for (std::size_t b = 0; b < row.runs.size(); ++b) {
    const ComparedRun* run = row.runs[b];
    if (run == nullptr) {
      cells.insert(cells.end(), 5, none);
      continue;
    }
    const bool metered = comparison.batches[b].metered;
    cells.push_back(run->facts.outcome);
    cells.push_back(run->facts.solved ? "yes" : "no");
    // Out of fuel, the fuel used is the budget: shown as ">=" it.
    if (!metered || !run->facts.fuel_used) {
      cells.push_back(none);
    } else {
      cells.push_back(fmt::format("{}{}", run->facts.outcome == "out_of_fuel" ? ">=" : "", *run->facts.fuel_used));
    }
    cells.push_back(run->facts.cpu_seconds ? seconds_text(*run->facts.cpu_seconds) : none);
    cells.push_back(metered && run->facts.peak_memory ? fmt::format("{}", *run->facts.peak_memory) : none);
  }
  cells.push_back(csv ? flags : printable(flags));
  return cells;
}

std::string figure_text(const Figure& figure, int decimals) {
  if (figure.value) return fmt::format("{:.{}f}", *figure.value, decimals);
  return std::string(kNoFigure);
}

namespace {

// The figures' rows (a header, then one per batch) and what was left out.
struct FiguresText {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;
};

FiguresText figures_text(const Comparison& comparison, const ComparisonFigures& figures) {
  FiguresText made;
  made.rows = {{"batch", "runs", "solved", "PAR-2 fuel", "PAR-2 CPU s", "fuel ratio median", "fuel ratio geomean",
                "CPU ratio median", "CPU ratio geomean"}};
  std::vector<std::string>& notes = made.notes;
  const auto note = [&notes](const std::string& text) {
    if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
  };
  // What an unsolved run costs, for the penalties there are.
  std::vector<std::string> penalties;
  if (figures.fuel_penalty_budget && *figures.fuel_penalty_budget != kDefaultFuelBudget) {
    penalties.push_back(fmt::format("2 x {} fuel", *figures.fuel_penalty_budget));
  }
  if (figures.time_penalty_seconds)
    penalties.push_back(fmt::format("2 x {} s of CPU time", *figures.time_penalty_seconds));
  if (!penalties.empty()) {
    note("PAR-2 is the mean over a batch's runs; an unsolved run counts " + penalties.front() +
         (penalties.size() > 1 ? " and " + penalties.back() : std::string()));
  }
  for (std::size_t b = 0; b < figures.batches.size(); ++b) {
    const BatchFigures& batch = figures.batches[b];
    const std::string label = printable(comparison.batches[b].label);
    std::vector<std::string> row = {label, fmt::format("{}", batch.runs), fmt::format("{}", batch.solved),
                                    figure_text(batch.par2_fuel, 0), figure_text(batch.par2_cpu, 3)};
    if (!batch.par2_fuel.why_not.empty()) note(label + ": PAR-2 on fuel left out: " + batch.par2_fuel.why_not);
    if (!batch.par2_cpu.why_not.empty()) note(label + ": PAR-2 on CPU time left out: " + batch.par2_cpu.why_not);
    for (const auto& [ratio, name] : {std::pair{&batch.fuel_ratio, "fuel"}, std::pair{&batch.cpu_ratio, "CPU"}}) {
      if (b == 0) {
        row.insert(row.end(), {"1", "1"});
        continue;
      }
      row.push_back(figure_text(ratio->median, 4));
      row.push_back(figure_text(ratio->geometric_mean, 4));
      if (!ratio->median.why_not.empty()) {
        note(fmt::format("{}: {} ratios left out: {}", label, name, ratio->median.why_not));
      } else {
        note(fmt::format("{}: {} ratios to {} over {} runs both solved{}", label, name,
                         printable(comparison.batches[0].label), ratio->pairs,
                         ratio->zeros == 0 ? "" : fmt::format(" ({} more with a zero left out)", ratio->zeros)));
      }
    }
    made.rows.push_back(std::move(row));
  }
  std::string sets = "solved by exactly:";
  for (std::size_t i = 0; i < figures.solved_sets.size(); ++i) {
    const SolvedSet& set = figures.solved_sets[i];
    sets += fmt::format("{} {} {}", i == 0 ? "" : ",", printable(solved_set_name(comparison, set.solved_by)), set.rows);
  }
  notes.push_back(sets);
  return made;
}

}  // namespace

std::vector<std::string> comparison_notes(const Comparison& comparison, const ComparisonFigures& figures) {
  return figures_text(comparison, figures).notes;
}

std::string format_comparison_figures(const Comparison& comparison, const ComparisonFigures& figures) {
  const FiguresText made = figures_text(comparison, figures);
  std::string text = aligned(made.rows, 1);
  for (const std::string& line : made.notes) text += line + "\n";
  return text;
}

std::string format_comparison(const Comparison& comparison, const ComparisonFigures& figures,
                              const std::vector<RunFlag>& flags) {
  std::string text;
  const std::vector<std::string> row_flags = flags_by_row(comparison, flags);
  if (!flags.empty()) {
    text += fmt::format("{} flag{}:\n", flags.size(), flags.size() == 1 ? "" : "s");
    for (const RunFlag& flag : flags) {
      const JoinedRow& row = comparison.rows[flag.row];
      text += fmt::format("  {} run {}: {} {} ({} and {})\n", printable(row.instance), row.k,
                          printable(comparison.batches[flag.batch].label), flag_name(flag.kind),
                          row.runs[0]->facts.origin, row.runs[flag.batch]->facts.origin);
    }
  }
  std::vector<std::string> header = compare_columns(comparison);
  for (std::string& column : header) column = printable(column);
  text += aligned(
      comparison.rows.size() + 1,
      [&](std::size_t r) {
        return r == 0 ? header : compare_cells(comparison, comparison.rows[r - 1], row_flags[r - 1], false);
      },
      4);
  for (const ComparedBatch& batch : comparison.batches) {
    if (!batch.metered) text += printable(batch.label) + " is not metered: every run used 0 fuel with one signature\n";
    if (!batch.missing.empty()) text += printable(batch.label) + " is incomplete: " + batch.missing + "\n";
  }
  return text + format_comparison_figures(comparison, figures);
}

std::string format_comparison_csv(const Comparison& comparison, const std::vector<RunFlag>& flags) {
  const std::vector<std::string> row_flags = flags_by_row(comparison, flags);
  std::string text;
  const auto add_row = [&text](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) text += (c == 0 ? "" : ",") + csv_field(cells[c]);
    text += "\r\n";
  };
  std::vector<std::string> header = compare_columns(comparison);
  header.insert(header.begin() + 1, "key");
  add_row(header);
  for (std::size_t r = 0; r < comparison.rows.size(); ++r) {
    std::vector<std::string> cells = compare_cells(comparison, comparison.rows[r], row_flags[r], true);
    cells.insert(cells.begin() + 1, comparison.rows[r].key);
    add_row(cells);
  }
  return text;
}

}  // namespace host
