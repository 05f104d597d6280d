// The page of a comparison: one self-contained HTML file, like the batch's
// page (host/results/html_report.hpp: the same escaping writer, the same
// content security policy, script and styles compiled in).  It holds each
// batch's provenance side by side, with the rows whose values differ
// highlighted; the flags; the figures of each batch; the plots inline; and
// every joined run in a table sortable by a click on a header and filtered
// by which batches solved it (#solved=A%20only in a link picks one).
#pragma once

#include <string>
#include <vector>

#include "host/results/compare_figures.hpp"
#include "host/results/compare_flags.hpp"
#include "host/results/compare_join.hpp"

namespace host {

struct ComparePage {
  const Comparison* comparison = nullptr;
  const ComparisonFigures* figures = nullptr;
  const std::vector<RunFlag>* flags = nullptr;
  bool plots = true;  // draw the plots (when gnuplot is installed)
};

std::string compare_page(const ComparePage& page);

// Writes the page to `path` whole or not at all.
void write_compare_page(const std::string& path, const ComparePage& page);

}  // namespace host
