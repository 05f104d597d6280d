// The ledger: the counts every thread keeps of its own blocks, the shared
// record they are summed into (with the counts of ended threads and the free
// slots those left), the violations, and the memory limit, which each thread
// spends from a budget it reserves in stretches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/runtime/allocator_size_classes.hpp"
#include "host/runtime/host_allocator.hpp"

// Hidden: linked into an executable, the allocator's globals and thread-local
// cache are then reached directly, not through the global offset table, on
// every allocation and release.
#pragma GCC visibility push(hidden)
namespace host::allocator {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Counts one thread writes and any thread may read; only the owner updates
// them, so a plain load and store (no lock prefix) keeps them exact.  The
// live blocks are the allocations less the releases.  On a thread that
// releases other threads' blocks the live figures wrap below zero; only the
// sums over all threads mean anything.
struct Counts {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> releases{0};
  std::atomic<std::uint64_t> reallocations{0};
  std::atomic<std::uint64_t> live_bytes{0};
};
inline void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by) {
  counter.store(counter.load(kRelaxed) + by, kRelaxed);
}

enum class CacheState : std::uint8_t { unregistered, active, retired };

struct ThreadCache {
  void* free_slots[kClasses];
  char* fresh[kClasses];  // the next never-used slot of the class's current chunk
  char* fresh_end[kClasses];
  Counts counts;
  // Bytes reserved against the limit: the live bytes plus an unspent budget
  // (reserved - live_bytes, kept between 0 and 2 x kBudgetBatch).
  std::uint64_t reserved;
  std::uint64_t limit_epoch;  // the limit the budget was reserved under
  ThreadCache* next_registered;
  CacheState state;
};

extern constinit thread_local ThreadCache tls_cache __attribute__((tls_model("initial-exec")));

constexpr std::uint64_t kBudgetBatch = 32 * 1024;

struct Ledger {
  std::atomic<std::uint64_t> violations{0};
  std::atomic<std::uint64_t> refusals{0};
  std::atomic<std::uint64_t> watched_releases{0};
  std::atomic<std::uint64_t> limit{UINT64_MAX};
  std::atomic<std::uint64_t> committed{0};  // live bytes plus every thread's unspent budget
  std::atomic<AllocFailureMode> failure_mode{AllocFailureMode::exit_process};

  // The registry of threads, the counts of ended threads, the pool of free
  // slots they left, and fresh chunks.
  // Recursive: a thread past its end works under it (with_cache) and the
  // large-block list and the pool take it again.
  std::recursive_mutex mutex;
  ThreadCache* registered = nullptr;
  Counts retired;
  std::vector<void*> pooled_slots[kClasses];  // free lists of ended threads, each whole
  // Never-used stretches of chunks, kept as ranges: threading them into a
  // free list would touch (and fault in) every page of them.
  std::vector<std::pair<char*, char*>> pooled_fresh[kClasses];
  ThreadCache orphan{};  // serves threads past their end (releases at exit), under the mutex

  // What ledger_reset_counts() subtracts.
  std::atomic<std::uint64_t> base_violations{0}, base_refusals{0}, base_watched{0}, base_allocations{0},
      base_releases{0}, base_reallocations{0};

  std::mutex described_mutex;  // guards only the descriptions of violations
  std::vector<std::string> first_violations;
};

// Read on every allocation and release, so kept apart from the Ledger (no
// guard of a function-local static in front of them).
extern constinit std::atomic<std::uint64_t> limit_epoch;  // changes with the limit: budgets are reserved anew
extern constinit std::atomic<const void*> watched_block;

inline Ledger& the_ledger() {
  static Ledger* instance = new Ledger();  // never destroyed: module code may release at exit
  return *instance;
}

// Records a violation and describes the first few.
void note_violation(Ledger& ledger, const char* what, const void* ptr, std::size_t size, std::size_t align);

// Lists a thread's cache with the ledger, which takes its counts and free
// slots when the thread ends.
void register_thread(ThreadCache& cache);

// Runs `work` on this thread's cache, or, for a thread past its end, on the
// shared one under the lock.
template <class Work>
auto with_cache(Work&& work) {
  ThreadCache& cache = tls_cache;
  if (cache.state == CacheState::active) [[likely]] {
    return work(cache);
  }
  if (cache.state == CacheState::unregistered) {
    register_thread(cache);
    return work(cache);
  }
  Ledger& ledger = the_ledger();
  std::lock_guard lock(ledger.mutex);
  return work(ledger.orphan);
}

// ---- The limit -----------------------------------------------------------

inline bool commit(Ledger& ledger, std::uint64_t bytes) {
  const std::uint64_t before = ledger.committed.fetch_add(bytes, kRelaxed);
  if (before + bytes >= before && before + bytes <= ledger.limit.load(kRelaxed)) return true;
  ledger.committed.fetch_sub(bytes, kRelaxed);
  return false;
}

inline bool reserve_bytes(ThreadCache& cache, std::uint64_t bytes) {
  Ledger& ledger = the_ledger();
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  const std::uint64_t epoch = limit_epoch.load(kRelaxed);
  if (cache.limit_epoch != epoch) {
    // Reserved under another limit: give the budget back and reserve under this one.
    ledger.committed.fetch_sub(cache.reserved - live, kRelaxed);
    cache.reserved = live;
    cache.limit_epoch = epoch;
  }
  const std::uint64_t budget = cache.reserved - live;
  if (budget >= bytes) return true;
  const std::uint64_t lacking = bytes - budget;
  if (lacking + kBudgetBatch > lacking && commit(ledger, lacking + kBudgetBatch)) {
    cache.reserved += lacking + kBudgetBatch;
    return true;
  }
  if (!commit(ledger, lacking)) return false;
  cache.reserved += lacking;
  return true;
}

// After the live bytes fell: a budget grown beyond 2 x kBudgetBatch goes back.
inline void trim_budget(ThreadCache& cache) {
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  const std::uint64_t budget = cache.reserved - live;
  if (budget > 2 * kBudgetBatch) {
    the_ledger().committed.fetch_sub(budget - kBudgetBatch, kRelaxed);
    cache.reserved = live + kBudgetBatch;
  }
}

// ---- Requests and refusals -----------------------------------------------

inline bool valid_alignment(std::size_t align) { return align != 0 && (align & (align - 1)) == 0; }

inline bool valid_request(Ledger& ledger, std::size_t size, std::size_t align) {
  if (size == 0) note_violation(ledger, "zero-size request", nullptr, size, align);
  if (!valid_alignment(align)) note_violation(ledger, "invalid alignment", nullptr, size, align);
  return size != 0 && valid_alignment(align);
}

// Whether this thread's last refusal was the memory limit's (rather than
// the system's, or of a malformed request), for the message that ends a run.
extern constinit thread_local bool last_refusal_by_limit;

void* refuse(Ledger& ledger);
void* refuse_over_limit(Ledger& ledger);

// The sums over every thread, present and ended.
struct Totals {
  std::uint64_t allocations = 0, releases = 0, reallocations = 0, live_bytes = 0;
  void add(const Counts& counts) {
    allocations += counts.allocations.load(kRelaxed);
    releases += counts.releases.load(kRelaxed);
    reallocations += counts.reallocations.load(kRelaxed);
    live_bytes += counts.live_bytes.load(kRelaxed);
  }
};

Totals totals(Ledger& ledger);

}  // namespace host::allocator
#pragma GCC visibility pop
