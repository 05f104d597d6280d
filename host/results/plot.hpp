// The pictures of a batch, drawn by gnuplot, which is spawned without a
// shell and reads a script and a data file from a private temporary folder.
//
// Generated batches: the phase transition, in two panels sharing the
// clauses-per-variable axis: the solved fraction with its 95 % Wilson
// interval above, the median fuel used (logarithmic) below, one curve per
// number of variables, whose legend entry gives the seeds per point.
// File sets: a cactus plot as solver competitions draw them, the runs solved
// along x against the cost of each up y, one line per group (folder, file or
// track): the fuel, and below it the CPU time when the runs have it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/model/host_error.hpp"
#include "host/results/summary.hpp"

namespace host {

// gnuplot is not installed (not on PATH).
class GnuplotMissing : public HostError {
 public:
  using HostError::HostError;
};

// A HostError when `path` cannot name a plot (an extension other than .png
// or .svg, a control character): for refusing it before a batch runs.
void check_plot_name(const std::string& path);

// check_plot_name, and GnuplotMissing when gnuplot is not on PATH: all that
// draw_plot would refuse before drawing anything, for checking a batch's
// plot before the batch runs.
void check_plot_target(const std::string& path);

// Draws the plot into `path`, whose extension (.png or .svg) picks the
// format.  Tracks without a clauses-per-variable ratio are left out.  A
// HostError when nothing can be drawn or gnuplot fails; GnuplotMissing when
// it is not installed.
void draw_plot(const std::vector<TrackSummary>& summary, const std::string& path);

// The gnuplot script and data that draw_plot hands over, for tests and for
// users who want to restyle the picture.  File names never appear in the
// script: it is run as `gnuplot -c SCRIPT OUTPUT DATA` and refers to them as
// the string values ARG1 and ARG2, so no name can change what it does.
struct PlotInput {
  std::string script;
  std::string data;
};
PlotInput plot_input(const std::vector<TrackSummary>& summary, const std::string& path);

// Draws what `input` describes (from plot_input or another picture's input
// made for `path`) into `path`; errors as draw_plot.
void render_plot(const PlotInput& input, const std::string& path);

// The picture as SVG text, drawn into a private temporary folder: for pages
// that carry their plots inside.  `make_input` makes the input for the .svg
// path it is given.
std::string plot_svg(const std::function<PlotInput(const std::string& path)>& make_input);

// The cactus plot of `runs` by `group_by`; a HostError when no run was solved.
PlotInput cactus_input(const std::vector<RunFacts>& runs, GroupBy group_by, const std::string& path);

// The picture that fits the runs: the cactus plot when they come from files,
// the phase transition otherwise.
void draw_batch_plot(const std::vector<RunFacts>& runs, GroupBy group_by, const std::string& path);

// The 95 % Wilson score interval of a solved fraction `solved` / `runs`.
struct WilsonInterval {
  double low = 0;
  double high = 1;
};
WilsonInterval wilson_interval(std::uint64_t solved, std::uint64_t runs);

}  // namespace host
