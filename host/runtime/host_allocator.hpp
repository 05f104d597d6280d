// The host side of the shared allocator.  The host executable exports the five
// __host_* functions that the module imports; behind them sits a ledger that
// checks every release and reallocation against the block it was given and
// counts the blocks still live, so a test or a run can tell a leak or a
// mismatched release from a clean call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/model/default_limits.hpp"
#include "host/model/exit_status.hpp"

namespace host {

struct LedgerSnapshot {
  std::uint64_t violations = 0;   // releases or reallocations that did not match a live block
  std::uint64_t live_blocks = 0;  // blocks handed out and not yet released
  std::uint64_t live_bytes = 0;
  std::uint64_t allocations = 0;  // successful allocate / allocate-zeroed calls
  std::uint64_t releases = 0;
  std::uint64_t reallocations = 0;
  std::uint64_t refusals = 0;
  std::uint64_t watched_releases = 0;         // releases of the block named by watch_block()
  std::vector<std::string> first_violations;  // the first few, described
};

// What the allocation-failure handler does with a refused request.
enum class AllocFailureMode {
  exit_process,  // print a message and end the process with kAllocFailureExitStatus
  unwind,        // unwind with AllocationRefused, which the module's boundary contains
};

// What a refusal unwinds with in unwind mode.  Code linked into the host
// executable receives it as this C++ exception; a loaded module receives it as
// a foreign exception that only its catch-all takes (see host_allocator.cpp).
struct AllocationRefused {
  std::size_t size;
  std::size_t align;
};

// Clears the counts of the ledger (not the live blocks themselves).
void ledger_reset_counts();
LedgerSnapshot ledger_snapshot();

// Counts releases of one block (the host's text buffer, say) from now on.
void watch_block(const void* block);

// Requests that would take the live bytes above the limit are refused.
void set_memory_limit(std::optional<std::uint64_t> limit_bytes);

// Gives back what the calling thread holds reserved against the limit beyond
// its live blocks.  Each thread reserves in stretches and gives a stretch
// back only when it next allocates, so a thread about to stand idle while
// another one allocates under a limit (a worker's main thread while its run's
// thread makes the call) calls this, or its stretch would count against the
// other's limit.
void return_unspent_budget();

void set_alloc_failure_mode(AllocFailureMode mode);
AllocFailureMode alloc_failure_mode();

// The failure mode `mode` while the guard lives, the previous one after.
class ScopedAllocFailureMode {
 public:
  explicit ScopedAllocFailureMode(AllocFailureMode mode) : previous_(alloc_failure_mode()) {
    set_alloc_failure_mode(mode);
  }
  ~ScopedAllocFailureMode() { set_alloc_failure_mode(previous_); }
  ScopedAllocFailureMode(const ScopedAllocFailureMode&) = delete;
  ScopedAllocFailureMode& operator=(const ScopedAllocFailureMode&) = delete;

 private:
  AllocFailureMode previous_;
};

// The memory limit `limit_bytes` while the guard lives (none: the guard does
// nothing), no limit after: the limits of runs are set around their calls
// alone, never around the host's own work.
class ScopedMemoryLimit {
 public:
  explicit ScopedMemoryLimit(std::optional<std::uint64_t> limit_bytes) : set_(limit_bytes.has_value()) {
    if (set_) set_memory_limit(limit_bytes);
  }
  ~ScopedMemoryLimit() {
    if (set_) set_memory_limit(std::nullopt);
  }
  ScopedMemoryLimit(const ScopedMemoryLimit&) = delete;
  ScopedMemoryLimit& operator=(const ScopedMemoryLimit&) = delete;

 private:
  bool set_;
};

}  // namespace host
