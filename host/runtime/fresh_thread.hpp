// Runs a function on a thread of its own and waits for it: what a worker
// does for every run it makes itself, so that the run starts with the
// thread-local state of a fresh process (the module's per-thread
// accumulators at zero) and the thread's CPU clock counts that run alone.
#pragma once

#include <functional>

namespace host {

// Runs `body` on a new thread with a stack of the size a process's main
// thread gets (RLIMIT_STACK, 8 MiB when unlimited) and joins it; an
// exception that leaves `body` is raised again here.  The threads of a
// process take turns on one stack of its own, whose pages stay mapped from
// one to the next; each is still a new thread, with its thread-local
// storage set up afresh.  A HostError when no thread can be made.
void run_on_fresh_thread(const std::function<void()>& body);

}  // namespace host
