// The cactus plot of a set of files: for each group of runs, its solved runs
// sorted by the fuel they used, the k-th point at (k, fuel of the k-th
// cheapest).  A line further right solved more; one lower needed less fuel
// for the same number solved.  Drawn by gnuplot like the phase-transition
// picture (host/batch/plot.hpp); group names reach gnuplot as literal
// titles only, never as text it interprets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/batch/plot.hpp"

namespace host {

struct CactusSeries {
  std::string name;                // the group
  std::vector<std::int64_t> fuel;  // fuel used by each solved run, in any order
};

// A HostError when no series has a solved run.  Series without one are left
// out; the others are drawn in the order given.
PlotInput cactus_plot_input(const std::vector<CactusSeries>& series, const std::string& path);

}  // namespace host
