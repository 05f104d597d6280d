/*
 * Turns groups of solved runs into the data text and the script that gnuplot draws from. Each
 * group with fuel figures becomes one numbered data set, and the script's plot command refers to
 * the sets by that number. Both therefore follow the order of `drawn`.
 */
#include "host/batch/cactus_plot.hpp"

#include <algorithm>
#include <filesystem>

namespace host {
namespace {

// A gnuplot single-quoted string, which gnuplot takes literally except for a
// doubled quote.  Control characters would end the script's line: each is
// shown as '?'.
std::string literal_title(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned byte matters where char is signed: the bytes of UTF-8 text would be negative
    // there, fall below 0x20 and turn into '?'.
    quoted += byte < 0x20 || byte == 0x7f ? '?' : c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

PlotInput cactus_plot_input(const std::vector<CactusSeries>& series, const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension != ".svg" && extension != ".png") {
    throw HostError("plot file " + path + ": the name must end in .png or .svg");
  }
  PlotInput input;
  std::vector<const CactusSeries*> drawn;
  for (const CactusSeries& one : series) {
    if (one.fuel.empty()) continue;
    std::vector<std::int64_t> fuel = one.fuel;
    std::sort(fuel.begin(), fuel.end());
    input.data += "# runs_solved fuel_used\n";
    // Fuel of 30, 10 and 20 gives the points "1 10", "2 20" and "3 30".
    for (std::size_t k = 0; k < fuel.size(); ++k) {
      // A run that used no fuel sits on the axis of a logarithmic scale.
      input.data += std::to_string(k + 1) + " " + std::to_string(std::max<std::int64_t>(fuel[k], 1)) + "\n";
    }
    // Two blank lines end a data set for gnuplot's `index`. A skipped series writes nothing, so a
    // set's number is its position in `drawn`, not in `series`.
    input.data += "\n\n";
    drawn.push_back(&one);
  }
  if (drawn.empty()) throw HostError("nothing to plot: no run was solved");

  std::string& script = input.script;
  script += extension == ".png" ? "set terminal pngcairo size 960,600 enhanced font 'sans,10'\n"
                                : "set terminal svg size 960,600 enhanced font 'sans,10' background rgb 'white'\n";
  script += "set output ARG1\n";
  script += "set title 'Runs solved against the fuel each used'\n";
  script += "set xlabel 'runs solved'\n";
  script += "set ylabel 'fuel used'\n";
  script += "set logscale y\n";
  script += "set format y '10^{%L}'\n";
  script += "set xrange [0:*]\n";
  script += "set grid\n";
  script += "set key top left noenhanced\n";
  script += "plot";
  for (std::size_t index = 0; index < drawn.size(); ++index) {
    script += index == 0 ? " " : ", \\\n     ";
    script += "ARG2 index " + std::to_string(index) + " using 1:2 with linespoints pt 7 ps 0.6 lc " +
              std::to_string(index + 1) + " title " + literal_title(drawn[index]->name) + " noenhanced";
  }
  script += "\n";
  return input;
}

}  // namespace host
