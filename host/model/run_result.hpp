// What one call of a module's entry_point left behind, as the host records
// it: the returned result and counters of a call that returned, and how the
// process of a call that did not return ended.  The runtime produces these
// (module_call.hpp, isolated_call.hpp); reports and batches only read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A budget no normal run reaches.
inline constexpr std::int64_t kDefaultFuelBudget = std::int64_t{1} << 62;

struct CallResult {
  bool ok = false;                                   // entry_point returned null
  std::string error_message;                         // the returned error's message, when not ok
  std::vector<std::vector<std::uint8_t>> solutions;  // in recording order (empty with CallOptions::on_recording)
  std::int64_t fuel_budget = 0;
  std::int64_t fuel_remaining = 0;
  std::uint64_t runtime_signature = 0;
  std::int64_t curr_memory_usage = 0;
  std::int64_t total_memory_usage = 0;
  std::int64_t max_memory_usage = 0;
  std::uint64_t ledger_violations = 0;
  std::uint64_t leaked_blocks = 0;             // blocks the call left live (the error released first)
  std::uint64_t callback_errors_released = 0;  // error objects from invoke that the module released
  std::uint64_t text_buffer_releases = 0;      // releases of the hyperparameter buffer seen by the ledger
  double seconds = 0;

  std::int64_t fuel_used() const { return fuel_budget - fuel_remaining; }
};

// timed_out: the host killed the call's process when its time limit was up.
enum class RunOutcome { completed, out_of_fuel, allocation_failure, crashed, timed_out };

// "completed", "out_of_fuel", "allocation_failure", "crashed" or "timed_out".
const char* outcome_name(RunOutcome outcome);

// Which limit ended a timed_out run: wall-clock time (--timeout), CPU time
// (--cpu-limit) or resident memory (--rss-limit).
enum class RunLimit { none, wall, cpu, rss };

// "wall", "cpu" or "rss"; nullptr for none.
const char* limit_name(RunLimit limit);

struct IsolatedRun {
  RunOutcome outcome = RunOutcome::crashed;
  std::optional<CallResult> result;                            // when completed; its solutions are the recordings
  std::vector<std::vector<std::uint8_t>> recorded_before_end;  // when not completed
  std::optional<std::uint64_t> exhausted_signature;            // parsed from "Runtime signature: N"
  int exit_status = 0, term_signal = 0;
  std::string module_stdout;        // all the child wrote to standard output
  double seconds = 0;               // wall time from fork to the child's end
  std::string failure;              // when not completed: what ended the child, in words
  RunLimit limit = RunLimit::none;  // when timed_out: the limit that was reached
  // The kernel's accounting of the finished child (wait4): CPU time in user
  // and in system mode, and its peak resident set size (ru_maxrss), which
  // counts the pages it shares with the parent it was forked from.  Absent
  // for calls made in the tool's own process.
  std::optional<double> user_seconds;
  std::optional<double> system_seconds;
  std::optional<std::uint64_t> max_rss_bytes;

  // Every solution the module recorded, in order, however the call ended.
  const std::vector<std::vector<std::uint8_t>>& recordings() const {
    return result ? result->solutions : recorded_before_end;
  }
};

}  // namespace host
