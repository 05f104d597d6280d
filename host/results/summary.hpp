// The summary of a batch: one row per group of runs (a track, the folder of
// a file, or a file), computed from the result lines alone, so that
// `sat-host report` over the result files of any set of shards prints exactly
// what one unsharded `bench` prints.
//
// Statistics are order statistics of the sorted values, never averages:
// the median is element floor((n - 1) / 2) (the lower median) and the 95th
// percentile is element ceil(0.95 n) - 1 (nearest rank).  A run that ran out
// of fuel counts as having used its whole budget, a lower bound of what it
// needed, so the median fuel is marked ">=" when the element it picks is such
// a bound.  Peak memory is known only for runs that returned.  Runs that
// timed out count as unsolved (unless a recording before the kill solved
// them) in a column of their own, and are left out of the fuel median: the
// fuel they used is unknown.  CPU seconds (user + system) and the resident
// set come from the kernel's accounting of each run's process; the row shows
// the median CPU time and the largest resident set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/model/track.hpp"

namespace host {

// What the summary reads from one result line.
struct RunFacts {
  // The track text; for a file's run without one (track null), its size as
  // "num_variables=N,num_clauses=M".
  std::string track;
  std::optional<std::string> file;  // the file of a file challenge
  // The file's name below the folder or list it came from, and the short
  // name of that folder or list; lines of older tools lack them.
  std::optional<std::string> file_name;
  std::optional<std::string> file_origin;
  std::optional<Track> shape;  // the parsed track, for order and plot
  std::string outcome;         // completed, out_of_fuel, allocation_failure, crashed
  bool solved = false;
  double seconds = 0;
  std::optional<std::int64_t> fuel_used;      // for out_of_fuel runs: the budget
  std::optional<std::int64_t> peak_memory;    // max_memory_usage, when the call returned
  std::string batch_id;                       // the batch the run belongs to
  std::uint64_t batch_runs = 0;               // how many runs that batch has, all shards together
  std::uint64_t index = 0;                    // the run's position in the batch
  std::optional<std::uint64_t> shard_count;   // N of the --shard K/N that ran it, when the line says
  std::optional<double> cpu_seconds;          // user_seconds + system_seconds of the run's process
  std::optional<std::int64_t> max_rss_bytes;  // the run's process's peak resident set
  std::string limit;                          // of a timed_out run: wall, cpu or rss (empty in older lines)
  std::string machine;                        // machine_text of the line (empty in older lines)
  std::string identity;  // index, run, track, file and seed together: the same run has the same identity
  std::string origin;    // where the line was read, "file:line", for messages
  // A line written by `sat-host replay --out`: whether the replayed run agreed
  // with its certificate, and each disagreement in words.
  std::optional<bool> agrees;
  std::vector<std::string> disagreements;
};

// How runs are gathered into rows: by track, by the folder of their file, or
// by their file.  Generated runs (no file) go by their track in every mode.
enum class GroupBy { track, folder, file };

// "track", "folder" or "file"; the name of the table's first column.
const char* group_by_name(GroupBy group_by);
// The mode of such a name; a HostError for any other.
GroupBy parse_group_by(const std::string& name);

// The mode a batch's summary takes when none is asked for: folder when any
// run comes from a file, track otherwise.
GroupBy default_group_by(const std::vector<RunFacts>& runs);

// The row a run belongs to: its track (for a file without one, its size), or
// the folder or path of its file, named from where the file came from
// ("uf50-218", "sets/nest/sub"); lines of older tools by the path recorded.
std::string group_of(const RunFacts& run, GroupBy group_by);

// One row.  `track` names the group: the track text, folder or file.
struct TrackSummary {
  std::string track;
  std::optional<Track> shape;
  std::uint64_t runs = 0;
  std::uint64_t solved = 0;
  std::uint64_t out_of_fuel = 0;
  std::uint64_t timed_out = 0;  // killed at the time limit; unsolved unless a recording solved it
  std::uint64_t failed = 0;     // crashed or allocation failure
  double median_seconds = 0;
  double p95_seconds = 0;
  std::optional<std::int64_t> median_fuel;
  bool median_fuel_is_bound = false;  // the median fell on an out-of-fuel run
  std::optional<std::int64_t> median_peak_memory;
  std::optional<double> median_cpu_seconds;
  std::optional<std::int64_t> peak_rss_bytes;  // the largest of the row's runs

  double solved_fraction() const { return runs == 0 ? 0 : static_cast<double>(solved) / static_cast<double>(runs); }
};

// Rows by track are ordered by number of variables, then ratio, tracks
// without a shape after them; those and rows by folder or file come in the
// batch's order (that of the command line), by their first run.  A row has a
// shape only when all its runs share one.
std::vector<TrackSummary> summarize(const std::vector<RunFacts>& runs, GroupBy group_by = GroupBy::track);

// The table as printed; solved as a count of the runs ("35/50").  Without
// times, the wall-clock, CPU and resident-set columns are left out, leaving
// only figures that repeat exactly from run to run and machine to machine.
std::string format_summary(const std::vector<TrackSummary>& summary, bool with_times,
                           GroupBy group_by = GroupBy::track);

// The same table as CSV (RFC 4180): a header row, then one row per group,
// solved given as the two columns solved and runs, the ">=" of a median fuel
// as the column median_fuel_is_lower_bound; empty cells for unknown figures.
std::string format_summary_csv(const std::vector<TrackSummary>& summary, bool with_times,
                               GroupBy group_by = GroupBy::track);

// The table's columns after the group's, and one row's cells under them, as
// format_summary prints them: for other forms of the same table (the page).
std::vector<std::string> summary_columns(bool with_times);
std::vector<std::string> summary_cells(const TrackSummary& row, bool with_times);

}  // namespace host
