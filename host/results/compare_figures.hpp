// The figures of a comparison, per batch over its own runs.
//
// PAR-2: the mean over a batch's runs of what each cost, an unsolved run
// counting twice the penalty.  On fuel the penalty is the largest fuel
// budget among the compared batches (left out when that is the default
// budget, which no run is meant to reach, and for a batch that is not
// metered); on CPU time it is the largest wall-clock or CPU limit the lines
// record (left out when none is).  A solved run counts its fuel used or its
// CPU seconds.
//
// Ratios to the first batch, of fuel used and of CPU seconds, over the runs
// both batches solved: the lower median and the geometric mean; a pair with
// a zero has no ratio and is counted instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/results/compare_join.hpp"

namespace host {

// A figure, or why it is left out.
struct Figure {
  std::optional<double> value;
  std::string why_not;  // empty when there is a value
};

struct RatioFigures {
  std::uint64_t pairs = 0;  // runs both solved, with a ratio
  std::uint64_t zeros = 0;  // runs both solved where one figure is zero
  Figure median;
  Figure geometric_mean;
};

struct BatchFigures {
  std::uint64_t runs = 0;
  std::uint64_t solved = 0;
  Figure par2_fuel;
  Figure par2_cpu;
  RatioFigures fuel_ratio;  // to the first batch; none for the first itself
  RatioFigures cpu_ratio;
};

// How many rows exactly this set of batches solved (present or not).
struct SolvedSet {
  std::vector<bool> solved_by;  // per batch
  std::uint64_t rows = 0;
};

struct ComparisonFigures {
  std::vector<BatchFigures> batches;
  std::vector<SolvedSet> solved_sets;  // every set that occurs, most batches first
  std::optional<std::int64_t> fuel_penalty_budget;
  std::optional<double> time_penalty_seconds;
};

ComparisonFigures compare_figures(const Comparison& comparison);

// "A only", "A and B", "all", "none" (for three or more: "A, B and C").
std::string solved_set_name(const Comparison& comparison, const std::vector<bool>& solved_by);

}  // namespace host
