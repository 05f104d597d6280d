// One call of a module's entry_point in a child process of its own.
//
// Some ends of a call take the whole process with them: fuel exhaustion (the
// module prints "\nRuntime signature: N\n" and exits with status 87), the
// host's allocation-failure handler in exit mode (status 86), a crash.  Run in
// a forked child, the call can end any of these ways and the parent still
// learns what happened: the child passes every solution through a pipe the
// moment invoke receives it, then the CallResult, and leaves with _exit(0);
// its standard output goes to a second pipe, so the signature line is
// captured; its standard error is the parent's.  A call that never returns
// still reports every solution it recorded before its end.
//
// The child is a fork of the calling process: it sees the module already
// loaded, the ledger's limit and failure mode as set, and the challenge in
// memory.  Fork only while no other thread of the process holds the ledger's
// lock or is inside the module.  In the child SIGINT, SIGTERM and SIGPIPE are
// back at their default actions, and the child ends with its parent.
//
// start_call_in_child and finish_call_in_child split the call so that several
// children can run at once; the pipes must be drained while a child runs
// (drain_child_pipes with a timeout of 0 reads what is there), or a large
// result blocks it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/model/run_result.hpp"
#include "host/runtime/memory_cgroup.hpp"
#include "host/runtime/module_call.hpp"

namespace host {

struct ChildCall {
  pid_t pid = -1;
  int result_fd = -1;  // -1 once closed
  int stdout_fd = -1;  // -1 once closed
  std::string result_bytes;
  std::string stdout_bytes;
  std::chrono::steady_clock::time_point started;
  // From CallOptions::time_limit_seconds: when the child is killed.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<double> time_limit_seconds;
  // From CallOptions: the sampled limits, and the CPU time the run had
  // spent before the fork (counted against the CPU limit).
  std::optional<double> cpu_limit_seconds;
  std::optional<std::uint64_t> rss_limit_bytes;
  double cpu_seconds_before = 0;
  std::uint64_t rss_seen_bytes = 0;  // the sample beyond the resident-set limit
  // The run's memory cgroup, when the kernel enforces the resident-set limit.
  std::unique_ptr<RunMemoryCgroup> memory_cgroup;
  // When both pipes had closed (the child had ended): what follows, reaping
  // it and decoding its report, is the wait that finish_call_in_child adds.
  std::chrono::steady_clock::time_point pipes_closed;
};

// Forks; the child makes the call and ends.  A HostError when the pipes or
// the fork cannot be made.
ChildCall start_call_in_child(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options);

// Reads what the child has written, waiting at most `timeout_ms` (-1: until
// both pipes close).  True when both pipes have closed.
bool drain_child_pipes(ChildCall& call, int timeout_ms);

// Drains both pipes to their end, reaps the child and decodes how it ended,
// with the kernel's figures of its resources.  A child still running at its
// deadline, or found beyond its CPU or resident-set limit when sampled
// (every 10 ms), is killed (SIGKILL) and its run is timed_out with that
// limit; what it recorded before stays in the run.
IsolatedRun finish_call_in_child(ChildCall& call);

// The limits a run was held to, for the words of its failure when it
// reached one.
struct LimitSettings {
  std::optional<double> time_limit_seconds;
  std::optional<double> cpu_limit_seconds;
  std::optional<std::uint64_t> rss_limit_bytes;
  std::uint64_t rss_seen_bytes = 0;  // the sample beyond the resident-set limit
  bool by_memory_cgroup = false;     // the kernel enforced the resident-set limit
};

// "the time limit of 2 s was up; the host killed the call's process", and so on.
std::string limit_failure_text(RunLimit limit, const LimitSettings& settings);

// A call whose process ended before the call could report a result (its
// wait status is not a plain exit with status 0, or the host killed it for
// a limit): what the process sent before its end.
struct EndedCall {
  int wait_status = 0;
  RunLimit limit = RunLimit::none;  // the limit the host killed it for
  std::string limit_failure;        // that limit in words (limit_failure_text)
  std::vector<std::vector<std::uint8_t>> recorded;
  std::string module_stdout;
};

// Its run: out of fuel (with the signature its output names), a refused
// allocation, a crash, a limit, as finish_call_in_child describes a child's
// end; the times and resources are left to the caller.
IsolatedRun ended_call_run(EndedCall ended);

// A call made in the tool's own process, described as an isolated run.
IsolatedRun completed_run(CallResult result);

// A call in the tool's own process that ran out of fuel (the module is
// ending the process with kFuelExhaustedStatus), described as the same end
// in a child is: the solutions recorded before it, the module's output with
// its signature line.
IsolatedRun exhausted_in_process_run(std::vector<std::vector<std::uint8_t>> recorded, std::string module_stdout);

// start_call_in_child, then finish_call_in_child.
IsolatedRun call_in_child(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options);

// Makes two close-on-exec pipes, or throws a HostError with neither left open.
void make_pipe_pair(int (&first)[2], int (&second)[2]);

}  // namespace host
