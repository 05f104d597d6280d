// A comparison as text and as CSV: one row per joined run with, per batch,
// its outcome, whether it was solved, fuel used, CPU seconds and peak
// memory ("—" where the batch lacks the run, and for the fuel and memory of
// a batch that is not metered); the text adds the flags before the table and
// the figures of each batch after it.
#pragma once

#include <string>
#include <vector>

#include "host/results/compare_figures.hpp"
#include "host/results/compare_flags.hpp"
#include "host/results/compare_join.hpp"

namespace host {

// The sign of a figure that is not there.
inline constexpr char kNoFigure[] = "\u2014";

// The cells of one joined run: the row's own, then five per batch.
std::vector<std::string> compare_columns(const Comparison& comparison);
std::vector<std::string> compare_cells(const Comparison& comparison, const JoinedRow& row, const std::string& flags,
                                       bool csv);

// "all" or the batches that hold the run ("A only", "A and C").
std::string present_in(const Comparison& comparison, const JoinedRow& row);

// A figure as the tables show it: "1.234" or "— (why)".
std::string figure_text(const Figure& figure, int decimals);

// The flags, the per-run table and the figures, as `compare` prints them.
std::string format_comparison(const Comparison& comparison, const ComparisonFigures& figures,
                              const std::vector<RunFlag>& flags);

// The per-batch figures alone (a line per batch, then the solved sets and
// what was left out, and why).
std::string format_comparison_figures(const Comparison& comparison, const ComparisonFigures& figures);
// The lines after the figures' table alone: the penalties, what was left
// out and why, the solved sets.
std::vector<std::string> comparison_notes(const Comparison& comparison, const ComparisonFigures& figures);

// The per-run table as CSV (RFC 4180), a header row first; empty cells
// where the table shows "—".
std::string format_comparison_csv(const Comparison& comparison, const std::vector<RunFlag>& flags);

}  // namespace host
