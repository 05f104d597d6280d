// The phase-transition picture of a batch: solved fraction (left axis) and
// median fuel used (right axis, logarithmic) against the clauses-per-variable
// ratio, one pair of curves per number of variables.  Drawn by gnuplot,
// which is spawned without a shell and reads a script and a data file from
// a private temporary folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/batch/summary.hpp"
#include "host/model/host_error.hpp"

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

}  // namespace host
