// The worker processes of one batch: forked from the tool before the batch
// starts (they inherit the loaded module and the plan), each the leader of
// a process group of its own and ending with the tool, and replaced in
// their slot when one ends.  Whatever way the batch ends, the pool's end
// leaves no worker behind.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/batch/batch_plan.hpp"
#include "host/batch/batch_runner.hpp"
#include "host/batch/worker_frames.hpp"
#include "host/runtime/module_handle.hpp"
#include "host/runtime/process_usage.hpp"

namespace host {

// One worker of a batch, as the tool sees it.
struct Worker {
  pid_t pid = -1;
  std::optional<int> cpu;      // the CPU it is pinned to, with --pin
  std::string run_started_at;  // when its current run was handed to it
  int command_fd = -1;
  int result_fd = -1;
  int output_fd = -1;  // the module's output file, when the worker calls the module itself
  FrameInbox inbox;
  std::optional<std::uint64_t> running;  // position in the plan
  // While the worker makes the call itself: from its 'B' frame on, what
  // the tool needs should the call end the worker.
  bool call_begun = false;
  std::chrono::steady_clock::time_point begun_at;
  CpuTimes usage_at_begin;
  std::string run_frames;
  bool finishing = false;  // its run is another worker's, which ended during the call
  bool retiring = false;   // it said it ends after its line
};

// Closes `fd` unless it is closed already (-1), and marks it closed.
void close_fd(int& fd);

class WorkerPool {
 public:
  // Forks `count` workers; a HostError when one cannot be made (those made
  // are ended).
  WorkerPool(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options, Isolation isolation,
             unsigned count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::vector<Worker>& workers() { return workers_; }

  // Waits for an ended worker; how it ended, in words, its wait status and
  // what it used.
  static std::string reap(Worker& worker, int& status, struct rusage& usage);

  void kill_all();

  // Forks a worker into `worker`, an ended one's place or a new one.  A
  // HostError when no process can be made.
  void start(Worker& worker);

 private:
  void kill_and_reap_all();

  const ModuleHandle& module_;
  const BatchPlan& plan_;
  const BatchOptions& options_;
  Isolation isolation_;
  std::vector<Worker> workers_;
};

}  // namespace host
