// Calls of a module that a batch's worker makes in its own process, one run
// after another, instead of forking a child for each.
//
// Each call gets the state a fresh child would: __runtime_signature put back
// to its value at load (the module never resets it), the budget stored and
// the memory counters zeroed (call_entry_point), the memory limit set
// afresh, and (the caller's part) a fresh thread, so that the module's
// per-thread accumulators start at zero and the thread's CPU clock counts
// this run alone.  The module's standard output goes to a memory file,
// emptied before each call, that the tool holds too: it can read what a call
// wrote even after the call has ended the process.  The peak resident set is
// reset before each call (/proc/self/clear_refs) and read after it (VmHWM).
//
// Limits are timers: the time limit on the monotonic clock, the CPU limit on
// the calling thread's CPU clock, both delivered to that thread.  One that
// fires while the call runs writes the frame the caller gave for it to the
// caller's descriptor and kills the process with SIGKILL, as the tool kills
// a call's child at a limit; the tool learns which limit from the frame.
//
// A call that ends the process (fuel exhaustion ends it with exit(), a
// refused allocation in exit mode with _Exit, a crash, a limit) takes the
// worker with it; at exit(), the caller's at_exit hook still reports the
// run's CPU time and peak, from the run's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/model/run_result.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

// The name the call's thread takes as the call begins (/proc/PID/task/TID/comm).
inline constexpr char kCallThreadName[] = "sat-host call";

// What a run cost its thread, and the process's peak resident set while it ran.
struct RunFigures {
  double user_seconds = 0;
  double system_seconds = 0;
  std::optional<std::uint64_t> max_rss_bytes;  // none when the peak could not be reset or read
};

struct WorkerCallSetup {
  int limit_fd = -1;             // where a limit's frame goes
  std::string wall_limit_frame;  // written when the time limit fires
  std::string cpu_limit_frame;   // written when the CPU limit fires
  // Called on the run's thread when the module ends the process with exit()
  // during a call (fuel exhaustion), with the run's figures so far.
  std::function<void(const RunFigures&)> at_exit;
};

// A call made here, and whether the process is still fit for the next one:
// a call that leaves a block of the ledger live, or a release that matched
// no block, leaves the process unfit (its next call would not start as a
// fresh process does).
struct WorkerCallRun {
  IsolatedRun run;
  bool process_clean = true;
};

class WorkerCaller {
 public:
  // Sends this process's standard output to `stdout_fd` (a memory file),
  // installs the limits' signal handler and the exit hook.  One per process.
  WorkerCaller(const ModuleHandle& module, int stdout_fd, WorkerCallSetup setup);
  WorkerCaller(const WorkerCaller&) = delete;
  WorkerCaller& operator=(const WorkerCaller&) = delete;

  // Makes the call on the calling thread, which must be fresh (see above).
  // The limits of `options` count as CallOptions says: from limits_since,
  // when set, and the CPU limit then on the thread's clock from its start;
  // otherwise both from the call.  `memory_limit` holds during the call
  // alone.  Every solution goes to options.on_recording as it is recorded.
  WorkerCallRun call(const Challenge& challenge, const CallOptions& options, std::optional<std::uint64_t> memory_limit);

  // For the exit hook: hands a run's figures to at_exit.
  void report_exit(const RunFigures& figures);

 private:
  const ModuleHandle& module_;
  WorkerCallSetup setup_;
  int clear_refs_fd_ = -1;
  bool output_written_ = true;  // the output file may hold something: empty it first
};

// The memory file a worker's standard output goes to: made by the tool
// before it forks the worker, so that it can read it after the worker ends.
// A HostError when it cannot be made.
int make_call_output_file();

// What the memory file holds now (what the last call wrote).
std::string read_call_output(int fd);

}  // namespace host
