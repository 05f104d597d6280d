#include "host/results/compare_plots.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

using Figure = std::function<std::optional<double>(const ComparedRun&)>;

std::optional<double> fuel_of(const ComparedRun& run) {
  if (!run.raw_fuel_used) return std::nullopt;
  return static_cast<double>(*run.raw_fuel_used);
}

std::optional<double> cpu_of(const ComparedRun& run) { return run.facts.cpu_seconds; }

// A key title as a data string: the quote itself replaced.
std::string quoted_title(std::string title) {
  std::replace(title.begin(), title.end(), '"', '\'');
  std::replace_if(
      title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return "\"" + title + "\"";
}

struct Series {
  std::string title;  // data: read back by columnheader
  std::string style;  // script: fixed text of ours
  std::vector<std::pair<double, double>> points;
};

struct Panel {
  std::string title;
  std::string xlabel;
  std::string ylabel;
  bool log_x = true;
  double low = 0, high = 0;  // the range of both axes of a scatter
  std::optional<double> border;
  std::vector<Series> series;
};

// The figure as a point on a logarithmic axis: a zero sits on the axis's low end.
double on_log_axis(double value, double low) { return value > 0 ? value : low; }

std::optional<Panel> scatter(const Comparison& comparison, std::size_t b, const Figure& figure, const char* what) {
  std::vector<std::pair<std::optional<double>, std::optional<double>>> pairs;  // unsolved: none
  double least = INFINITY, most = 0;
  for (const JoinedRow& row : comparison.rows) {
    const ComparedRun* first = row.runs[0];
    const ComparedRun* other = row.runs[b];
    if (first == nullptr || other == nullptr) continue;
    const std::optional<double> x = first->facts.solved ? figure(*first) : std::nullopt;
    const std::optional<double> y = other->facts.solved ? figure(*other) : std::nullopt;
    if ((first->facts.solved && !x) || (other->facts.solved && !y)) continue;  // a figure the line lacks
    for (const auto& value : {x, y}) {
      if (value && *value > 0) {
        least = std::min(least, *value);
        most = std::max(most, *value);
      }
    }
    pairs.emplace_back(x, y);
  }
  if (most == 0) return std::nullopt;
  Panel panel;
  panel.title = fmt::format("{} per run (log-log; unsolved on the dashed border)", what);
  panel.xlabel = fmt::format("{}, first batch", what);
  panel.ylabel = fmt::format("{}, other batch", what);
  panel.low = least / 2;
  panel.border = most * 3;
  panel.high = most * 6;
  Series both{
      fmt::format("{} (y) against {} (x), both solved", comparison.batches[b].label, comparison.batches[0].label),
      "with points pt 7 ps 0.6 lc 1",
      {}};
  Series unsolved{
      fmt::format("{} against {}, unsolved by one or both", comparison.batches[b].label, comparison.batches[0].label),
      "with points pt 6 ps 0.9 lc 7",
      {}};
  for (const auto& [x, y] : pairs) {
    const double px = x ? on_log_axis(*x, panel.low) : *panel.border;
    const double py = y ? on_log_axis(*y, panel.low) : *panel.border;
    (x && y ? both : unsolved).points.emplace_back(px, py);
  }
  if (!both.points.empty()) panel.series.push_back(std::move(both));
  if (!unsolved.points.empty()) panel.series.push_back(std::move(unsolved));
  return panel;
}

std::optional<Panel> cactus(const Comparison& comparison, const Figure& figure, const char* what, bool fuel) {
  Panel panel;
  panel.title = fmt::format("Runs solved within {} (one line per batch)", what);
  panel.xlabel = "runs solved";
  panel.ylabel = what;
  panel.log_x = false;
  for (std::size_t b = 0; b < comparison.batches.size(); ++b) {
    const ComparedBatch& batch = comparison.batches[b];
    if (fuel && !batch.metered) continue;
    std::vector<double> values;
    std::uint64_t solved = 0;
    for (const ComparedRun& run : batch.runs) {
      if (!run.facts.solved) continue;
      ++solved;
      if (const auto value = figure(run); value && *value > 0) values.push_back(*value);
    }
    if (values.empty()) continue;
    std::sort(values.begin(), values.end());
    Series series{fmt::format("{} ({}/{} solved)", batch.label, solved, batch.runs.size()),
                  fmt::format("with steps lw 2 lc {}", b + 1),
                  {}};
    for (std::size_t k = 0; k < values.size(); ++k) series.points.emplace_back(static_cast<double>(k + 1), values[k]);
    panel.series.push_back(std::move(series));
  }
  if (panel.series.empty()) return std::nullopt;
  return panel;
}

}  // namespace

PlotInput compare_plot_input(const Comparison& comparison, const std::string& path) {
  check_plot_name(path);
  const bool svg = std::filesystem::path(path).extension() == ".svg";
  std::vector<Panel> panels;
  const bool first_metered = comparison.batches[0].metered;
  for (std::size_t b = 1; b < comparison.batches.size(); ++b) {
    if (first_metered && comparison.batches[b].metered) {
      if (auto panel = scatter(comparison, b, fuel_of, "fuel used")) panels.push_back(std::move(*panel));
    }
    if (auto panel = scatter(comparison, b, cpu_of, "CPU seconds")) panels.push_back(std::move(*panel));
  }
  if (auto panel = cactus(comparison, fuel_of, "fuel used", true)) panels.push_back(std::move(*panel));
  if (auto panel = cactus(comparison, cpu_of, "CPU seconds", false)) panels.push_back(std::move(*panel));
  if (panels.empty()) throw HostError("nothing to plot: no run was solved");

  PlotInput input;
  const std::size_t rows = (panels.size() + 1) / 2;
  const int height = static_cast<int>(rows) * 420;
  input.script +=
      svg ? fmt::format("set terminal svg size 1200,{} enhanced font 'sans,10' background rgb 'white'\n", height)
          : fmt::format("set terminal pngcairo size 1200,{} enhanced font 'sans,10'\n", height);
  input.script += "set output ARG1\n";
  input.script += "set grid\n";
  input.script += "set key top left noenhanced box opaque\n";
  input.script += fmt::format("set multiplot layout {},2\n", rows);
  int block = 0;
  for (const Panel& panel : panels) {
    input.script += "reset\nset grid\nset key top left noenhanced box opaque\n";
    input.script +=
        fmt::format("set title '{}'\nset xlabel '{}'\nset ylabel '{}'\n", panel.title, panel.xlabel, panel.ylabel);
    input.script += "set logscale y\nset format y '10^{%L}'\n";
    if (panel.log_x) {
      input.script += "set logscale x\nset format x '10^{%L}'\n";
      input.script += fmt::format("set xrange [{:.6g}:{:.6g}]\nset yrange [{:.6g}:{:.6g}]\n", panel.low, panel.high,
                                  panel.low, panel.high);
      input.script += "set samples 200\n";
    } else {
      input.script += "set xrange [0:*]\n";
    }
    if (panel.border) {
      input.script += fmt::format("set arrow from {0:.6g}, graph 0 to {0:.6g}, graph 1 nohead dt 2 lc rgb 'gray40'\n",
                                  *panel.border);
      input.script += fmt::format(
          "set arrow from graph 0, first {0:.6g} to graph 1, first {0:.6g} nohead dt 2 "
          "lc rgb 'gray40'\n",
          *panel.border);
    }
    input.script += "plot";
    bool first = true;
    if (panel.log_x) {
      input.script += " x with lines dt 3 lc rgb 'gray20' title 'y = x'";
      first = false;
    }
    for (const Series& series : panel.series) {
      input.data += "# x y\n" + quoted_title(series.title) + " " + quoted_title(series.title) + "\n";
      for (const auto& [x, y] : series.points) input.data += fmt::format("{:.9g} {:.9g}\n", x, y);
      input.data += "\n\n";
      input.script += first ? " " : ", \\\n     ";
      input.script += fmt::format("ARG2 index {} using 1:2 {} title columnheader(1)", block++, series.style);
      first = false;
    }
    input.script += "\n";
  }
  input.script += "unset multiplot\n";
  return input;
}

}  // namespace host
