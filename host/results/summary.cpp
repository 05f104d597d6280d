#include "host/results/summary.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

template <class T>
const T& lower_median(const std::vector<T>& sorted) {
  return sorted[(sorted.size() - 1) / 2];
}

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

std::string group_of(const RunFacts& run, GroupBy group_by) {
  if (!run.file || group_by == GroupBy::track) return run.track;
  if (run.file_name && run.file_origin) {
    const std::filesystem::path origin(*run.file_origin);
    const std::filesystem::path name(*run.file_name);
    if (group_by == GroupBy::folder && !name.has_parent_path()) return origin.generic_string();
    return (group_by == GroupBy::file ? origin / name : (origin / name.parent_path()).lexically_normal())
        .generic_string();
  }
  if (group_by == GroupBy::file) return *run.file;
  const std::string folder = std::filesystem::path(*run.file).parent_path().string();
  return folder.empty() ? "." : folder;
}

namespace {

// The cells of one row, by column; the text table and the CSV share them.
struct Column {
  const char* name;
  bool timing;  // left out without times
};

const std::vector<Column>& columns() {
  // Columns added later come last, so that the earlier ones keep their place.
  static const std::vector<Column> all = {
      {"runs", false},      {"solved", false},      {"out_of_fuel", false},  {"failed", false},
      {"median_s", true},   {"p95_s", true},        {"median_fuel", false},  {"median_peak_bytes", false},
      {"timed_out", false}, {"median_cpu_s", true}, {"peak_rss_bytes", true}};
  return all;
}

// `solved_cell` decides how the solved column reads: "35/50" in the table,
// "35" in the CSV (whose runs column gives the 50).
std::vector<std::string> cells_of(const TrackSummary& row, bool with_times, bool csv) {
  const auto optional_integer = [csv](const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string(csv ? "" : "-");
  };
  std::vector<std::string> cells;
  for (const Column& column : columns()) {
    if (column.timing && !with_times) continue;
    const std::string name = column.name;
    if (name == "runs") cells.push_back(std::to_string(row.runs));
    if (name == "solved") {
      cells.push_back(csv ? fmt::format("{}", row.solved) : fmt::format("{}/{}", row.solved, row.runs));
    }
    if (name == "out_of_fuel") cells.push_back(std::to_string(row.out_of_fuel));
    if (name == "timed_out") cells.push_back(std::to_string(row.timed_out));
    if (name == "failed") cells.push_back(std::to_string(row.failed));
    if (name == "median_s") cells.push_back(format_fixed(row.median_seconds, 6));
    if (name == "p95_s") cells.push_back(format_fixed(row.p95_seconds, 6));
    if (name == "median_cpu_s") {
      cells.push_back(row.median_cpu_seconds ? format_fixed(*row.median_cpu_seconds, 6) : std::string(csv ? "" : "-"));
    }
    if (name == "median_fuel") {
      if (csv) {
        cells.push_back(optional_integer(row.median_fuel));
        cells.push_back(row.median_fuel ? (row.median_fuel_is_bound ? "true" : "false") : "");
      } else {
        cells.push_back(row.median_fuel ? fmt::format("{}{}", row.median_fuel_is_bound ? ">=" : "", *row.median_fuel)
                                        : "-");
      }
    }
    if (name == "median_peak_bytes") cells.push_back(optional_integer(row.median_peak_memory));
    if (name == "peak_rss_bytes") cells.push_back(optional_integer(row.peak_rss_bytes));
  }
  return cells;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

const char* group_by_name(GroupBy group_by) {
  switch (group_by) {
    case GroupBy::track:
      return "track";
    case GroupBy::folder:
      return "folder";
    case GroupBy::file:
      return "file";
  }
  return "track";
}

GroupBy parse_group_by(const std::string& name) {
  for (const GroupBy group_by : {GroupBy::track, GroupBy::folder, GroupBy::file}) {
    if (name == group_by_name(group_by)) return group_by;
  }
  throw HostError("--group " + name + ": expected track, folder or file");
}

GroupBy default_group_by(const std::vector<RunFacts>& runs) {
  for (const RunFacts& run : runs) {
    if (run.file) return GroupBy::folder;
  }
  return GroupBy::track;
}

std::vector<TrackSummary> summarize(const std::vector<RunFacts>& runs, GroupBy group_by) {
  struct Gathered {
    TrackSummary row;
    std::pair<std::size_t, std::uint64_t> first{SIZE_MAX, 0};  // the batch's place and the index of its first run
    bool shapes_differ = false;
    std::vector<double> seconds;
    std::vector<std::pair<std::int64_t, bool>> fuel;  // (fuel, is a bound); bounds sort after equal values
    std::vector<std::int64_t> memory;
    std::vector<double> cpu;
  };
  std::map<std::string, Gathered> by_group;
  std::map<std::string, std::size_t> batches;  // batch id -> the order it first appears in
  for (const RunFacts& run : runs) {
    const std::string group = group_of(run, group_by);
    const bool first = by_group.find(group) == by_group.end();
    Gathered& gathered = by_group[group];
    const std::size_t batch = batches.emplace(run.batch_id, batches.size()).first->second;
    gathered.first = std::min(gathered.first, std::pair{batch, run.index});
    TrackSummary& row = gathered.row;
    row.track = group;
    if (first) {
      row.shape = run.shape;
    } else if (row.shape != run.shape) {
      gathered.shapes_differ = true;
    }
    ++row.runs;
    row.solved += run.solved ? 1 : 0;
    const bool out_of_fuel = run.outcome == "out_of_fuel";
    row.out_of_fuel += out_of_fuel ? 1 : 0;
    row.timed_out += run.outcome == "timed_out" ? 1 : 0;
    row.failed += run.outcome == "crashed" || run.outcome == "allocation_failure" ? 1 : 0;
    gathered.seconds.push_back(run.seconds);
    if (run.fuel_used && run.outcome != "timed_out") gathered.fuel.emplace_back(*run.fuel_used, out_of_fuel);
    if (run.peak_memory) gathered.memory.push_back(*run.peak_memory);
    if (run.cpu_seconds) gathered.cpu.push_back(*run.cpu_seconds);
    if (run.max_rss_bytes && (!row.peak_rss_bytes || *run.max_rss_bytes > *row.peak_rss_bytes)) {
      row.peak_rss_bytes = run.max_rss_bytes;
    }
  }

  std::vector<Gathered*> ordered;
  for (auto& [group, gathered] : by_group) ordered.push_back(&gathered);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Gathered* a, const Gathered* b) { return a->first < b->first; });
  std::vector<TrackSummary> summary;
  for (Gathered* each : ordered) {
    Gathered& gathered = *each;
    TrackSummary row = gathered.row;
    if (gathered.shapes_differ) row.shape.reset();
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
    if (!gathered.cpu.empty()) {
      std::sort(gathered.cpu.begin(), gathered.cpu.end());
      row.median_cpu_seconds = lower_median(gathered.cpu);
    }
    summary.push_back(std::move(row));
  }
  if (group_by == GroupBy::track) {
    std::stable_sort(summary.begin(), summary.end(), [](const TrackSummary& a, const TrackSummary& b) {
      const auto key = [](const TrackSummary& row) {
        return std::make_tuple(!row.shape.has_value(), row.shape ? row.shape->num_variables : 0,
                               row.shape ? row.shape->clauses_to_variables_permille : 0u);
      };
      return key(a) < key(b);
    });
  }
  return summary;
}

std::string format_summary(const std::vector<TrackSummary>& summary, bool with_times, GroupBy group_by) {
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> header = {group_by_name(group_by)};
  for (const Column& column : columns()) {
    if (!column.timing || with_times) header.push_back(column.name);
  }
  table.push_back(header);
  for (const TrackSummary& row : summary) {
    std::vector<std::string> cells = {row.track};
    for (std::string& cell : cells_of(row, with_times, false)) cells.push_back(std::move(cell));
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
      // The group left-aligned, every figure right-aligned.
      line += i == 0 ? cells[i] + padding : "  " + padding + cells[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + '\n';
  }
  return text;
}

std::string format_summary_csv(const std::vector<TrackSummary>& summary, bool with_times, GroupBy group_by) {
  std::string text = group_by_name(group_by);
  for (const Column& column : columns()) {
    if (!column.timing || with_times) text += std::string(",") + column.name;
    // Whether the median fuel fell on an out-of-fuel run (">=" in the table).
    if (std::string(column.name) == "median_fuel") text += ",median_fuel_is_lower_bound";
  }
  text += "\r\n";
  for (const TrackSummary& row : summary) {
    text += csv_field(row.track);
    for (const std::string& cell : cells_of(row, with_times, true)) text += "," + csv_field(cell);
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> summary_columns(bool with_times) {
  std::vector<std::string> names;
  for (const Column& column : columns()) {
    if (!column.timing || with_times) names.push_back(column.name);
  }
  return names;
}

std::vector<std::string> summary_cells(const TrackSummary& row, bool with_times) {
  return cells_of(row, with_times, false);
}

}  // namespace host
