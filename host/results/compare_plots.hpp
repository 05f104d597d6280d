// The pictures of a comparison, in one image drawn by gnuplot (host/results/
// plot.hpp: the script and data go in a private folder; batch labels reach
// gnuplot only as data, as key titles read from the data's header rows).
//
// For every batch after the first, a scatter plot of fuel used per run
// against the first batch's and the same for CPU seconds: both axes
// logarithmic, the diagonal drawn, and a run that one of the two did not
// solve on the dashed border line past the largest figure.  Below them, one
// cactus plot of every batch for fuel and one for CPU seconds: the k-th
// point is the figure within which k runs were solved.  A batch that is not
// metered has no fuel picture; runs without CPU seconds no CPU picture.
#pragma once

#include <string>

#include "host/results/compare_join.hpp"
#include "host/results/plot.hpp"

namespace host {

// A HostError when there is nothing to draw (no run solved anywhere).
PlotInput compare_plot_input(const Comparison& comparison, const std::string& path);

}  // namespace host
