// The worker's side of a batch: takes positions of the plan from the tool,
// runs them (in a child process each, or by calling the module itself, as
// the batch's isolation says) and answers each with its line
// (worker_frames.hpp says what passes between them).
#pragma once

#include <optional>

#include "host/batch/batch_plan.hpp"
#include "host/batch/batch_runner.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

// Serves the tool as a worker until the command pipe ends, then exits.
// `output_fd`, a memory file the tool holds too, is where the module's
// standard output goes when the worker calls the module itself; -1 when
// every run has a child process of its own.  `cpu` is the CPU it is pinned
// to, with --pin, as its lines name it.
[[noreturn]] void serve_as_worker(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options,
                                  std::optional<int> cpu, int command_fd, int result_fd, int output_fd);

}  // namespace host
