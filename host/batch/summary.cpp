#include "host/batch/summary.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>

namespace host {
namespace {

// The vector must be sorted and must not be empty: with size 0 the unsigned subtraction wraps
// around. Four values give index 1 and five give index 2, so the result is a value that occurred,
// not a mean of two.
template <class T>
const T& lower_median(const std::vector<T>& sorted) {
  return sorted[(sorted.size() - 1) / 2];
}

// Adding 99 before the division by 100 rounds up without floating point. For n = 20 the rank is
// 1999 / 100 = 19, index 18; for n = 1 it is 194 / 100 = 1, index 0. An empty vector would give
// rank 0 and wrap the index, so it needs at least one value.
template <class T>
const T& nearest_rank_95(const std::vector<T>& sorted) {
  // ceil(0.95 n) - 1, in integers: ceil(95 n / 100) - 1.
  const std::size_t rank = (95 * sorted.size() + 99) / 100;
  return sorted[rank - 1];
}

std::string format_fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::vector<TrackSummary> summarize(const std::vector<RunFacts>& runs) {
  struct Gathered {
    TrackSummary row;
    std::vector<double> seconds;
    std::vector<std::pair<std::int64_t, bool>> fuel;  // (fuel, is a bound); bounds sort after equal values
    std::vector<std::int64_t> memory;
  };
  std::map<std::string, Gathered> by_track;
  for (const RunFacts& run : runs) {
    Gathered& gathered = by_track[run.track];
    TrackSummary& row = gathered.row;
    row.track = run.track;
    row.shape = run.shape;
    ++row.runs;
    row.solved += run.solved ? 1 : 0;
    const bool out_of_fuel = run.outcome == "out_of_fuel";
    row.out_of_fuel += out_of_fuel ? 1 : 0;
    row.failed += run.outcome == "crashed" || run.outcome == "allocation_failure" ? 1 : 0;
    gathered.seconds.push_back(run.seconds);
    if (run.fuel_used) gathered.fuel.emplace_back(*run.fuel_used, out_of_fuel);
    if (run.peak_memory) gathered.memory.push_back(*run.peak_memory);
  }

  std::vector<TrackSummary> summary;
  for (auto& [track, gathered] : by_track) {
    TrackSummary row = gathered.row;
    std::sort(gathered.seconds.begin(), gathered.seconds.end());
    row.median_seconds = lower_median(gathered.seconds);
    row.p95_seconds = nearest_rank_95(gathered.seconds);
    if (!gathered.fuel.empty()) {
      std::sort(gathered.fuel.begin(), gathered.fuel.end());
      const auto& [fuel, bound] = lower_median(gathered.fuel);
      row.median_fuel = fuel;
      row.median_fuel_is_bound = bound;
    }
    if (!gathered.memory.empty()) {
      std::sort(gathered.memory.begin(), gathered.memory.end());
      row.median_peak_memory = lower_median(gathered.memory);
    }
    summary.push_back(std::move(row));
  }
  std::sort(summary.begin(), summary.end(), [](const TrackSummary& a, const TrackSummary& b) {
    const auto key = [](const TrackSummary& row) {
      return std::make_tuple(!row.shape.has_value(), row.shape ? row.shape->num_variables : 0,
                             row.shape ? row.shape->clauses_to_variables_permille : 0u, std::cref(row.track));
    };
    return key(a) < key(b);
  });
  return summary;
}

std::string format_summary(const std::vector<TrackSummary>& summary, bool with_times) {
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> header = {"track", "runs", "solved", "out_of_fuel", "failed"};
  if (with_times) {
    header.push_back("median_s");
    header.push_back("p95_s");
  }
  header.push_back("median_fuel");
  header.push_back("median_peak_bytes");
  table.push_back(header);
  for (const TrackSummary& row : summary) {
    std::vector<std::string> cells = {row.track, std::to_string(row.runs), format_fixed(row.solved_fraction(), 3),
                                      std::to_string(row.out_of_fuel), std::to_string(row.failed)};
    if (with_times) {
      cells.push_back(format_fixed(row.median_seconds, 6));
      cells.push_back(format_fixed(row.p95_seconds, 6));
    }
    cells.push_back(row.median_fuel ? (row.median_fuel_is_bound ? ">=" : "") + std::to_string(*row.median_fuel) : "-");
    cells.push_back(row.median_peak_memory ? std::to_string(*row.median_peak_memory) : "-");
    table.push_back(std::move(cells));
  }

  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& cells : table) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  std::string text;
  for (const auto& cells : table) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string padding(widths[i] - cells[i].size(), ' ');
      // The track left-aligned, every figure right-aligned.
      line += i == 0 ? cells[i] + padding : "  " + padding + cells[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + '\n';
  }
  return text;
}

}  // namespace host
