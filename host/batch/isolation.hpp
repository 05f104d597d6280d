// How a batch isolates its runs from each other.
//
//   run     every run is a child process of its own, forked from a worker:
//           whatever ends the run ends only that process.
//   worker  a worker calls the module itself, run after run, each on a fresh
//           thread with the module's counters and the allocator's ledger put
//           back as they were after loading; only a run that ends its
//           process (fuel exhaustion, a refused allocation in exit mode, a
//           crash, a limit) costs one, and a fresh worker takes its place.
//
// Both forms give the same result lines but for the times, the resources
// and the provenance: the form is how a batch was run, not what it is, and
// is no part of its identity.
#pragma once

#include <string_view>

#include "host/runtime/module_call.hpp"

namespace host {

enum class Isolation { run, worker };

// "run" or "worker".
const char* isolation_name(Isolation isolation);

// The form named `name`; a HostError for any other name.
Isolation parse_isolation(std::string_view name);

// The form a batch runs in: the one asked for, except that a resident-set
// limit needs a process per run (the kernel's figures of a process are what
// it measures, and what a memory cgroup holds).
Isolation batch_isolation(Isolation asked, const CallOptions& call);

}  // namespace host
