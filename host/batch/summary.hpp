// The summary of a batch: one row per track, computed from the result lines
// alone, so that `sat-host report` over the result files of any set of shards
// prints exactly what one unsharded `bench` prints.
//
// Statistics are order statistics of the sorted values, never averages:
// the median is element floor((n - 1) / 2) (the lower median) and the 95th
// percentile is element ceil(0.95 n) - 1 (nearest rank).  A run that ran out
// of fuel counts as having used its whole budget, a lower bound of what it
// needed, so the median fuel is marked ">=" when the element it picks is such
// a bound.  Peak memory is known only for runs that returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/model/track.hpp"

namespace host {

// What the summary reads from one result line.
struct RunFacts {
  std::string track;                              // the track text
  std::optional<Track> shape;     // the parsed track, for order and plot
  std::string outcome;                            // completed, out_of_fuel, allocation_failure, crashed
  bool solved = false;
  double seconds = 0;
  std::optional<std::int64_t> fuel_used;          // for out_of_fuel runs: the budget
  std::optional<std::int64_t> peak_memory;        // max_memory_usage, when the call returned
  std::string identity;  // index, run, track, file and seed together: the same run has the same identity
  std::string origin;    // where the line was read, "file:line", for messages
  // A line written by `sat-host replay --out`: whether the replayed run agreed
  // with its certificate, and each disagreement in words.
  std::optional<bool> agrees;
  std::vector<std::string> disagreements;
};

struct TrackSummary {
  std::string track;
  std::optional<Track> shape;
  std::uint64_t runs = 0;
  std::uint64_t solved = 0;
  std::uint64_t out_of_fuel = 0;
  std::uint64_t failed = 0;  // crashed or allocation failure
  double median_seconds = 0;
  double p95_seconds = 0;
  std::optional<std::int64_t> median_fuel;
  bool median_fuel_is_bound = false;  // the median fell on an out-of-fuel run
  std::optional<std::int64_t> median_peak_memory;

  double solved_fraction() const { return runs == 0 ? 0 : static_cast<double>(solved) / static_cast<double>(runs); }
};

// Rows ordered by number of variables, then ratio; tracks without a shape
// after them, by text.
std::vector<TrackSummary> summarize(const std::vector<RunFacts>& runs);

// The table as printed.  Without times, the two wall-clock columns are left
// out, leaving only figures that repeat exactly from run to run and machine
// to machine.
std::string format_summary(const std::vector<TrackSummary>& summary, bool with_times);

}  // namespace host
