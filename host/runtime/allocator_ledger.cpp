#include "host/runtime/allocator_ledger.hpp"

#include <pthread.h>

#include <cstdio>
#include <new>

namespace host::allocator {

constinit thread_local ThreadCache tls_cache __attribute__((tls_model("initial-exec"))){};
constinit std::atomic<std::uint64_t> limit_epoch{0};
constinit std::atomic<const void*> watched_block{nullptr};
constinit thread_local bool last_refusal_by_limit = false;

namespace {

constexpr std::size_t kMaxDescribedViolations = 8;

// A child forked while another thread held the ledger's lock would wait for
// it forever: fork takes the lock first and both sides let it go.
void install_fork_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The child's only thread is not the lock's owner (a recursive lock knows
    // its owner), so the child starts from a fresh lock instead of unlocking.
    pthread_atfork([] { the_ledger().mutex.lock(); }, [] { the_ledger().mutex.unlock(); },
                   [] { new (&the_ledger().mutex) std::recursive_mutex(); });
  });
}

// Hands a thread's counts, budget and free slots to the ledger.  Called with
// the ledger's lock held.
void merge_into_ledger(Ledger& ledger, ThreadCache& cache) {
  // The live bytes stay reserved, now as the ended threads' share; the
  // unspent budget goes back.
  ledger.committed.fetch_sub(cache.reserved - cache.counts.live_bytes.load(kRelaxed), kRelaxed);
  cache.reserved = 0;
  // Each count moves to the ended threads' counts as a whole.
  const auto move_count = [](std::atomic<std::uint64_t>& from, std::atomic<std::uint64_t>& into) {
    bump(into, from.load(kRelaxed));
    from.store(0, kRelaxed);
  };
  move_count(cache.counts.allocations, ledger.retired.allocations);
  move_count(cache.counts.releases, ledger.retired.releases);
  move_count(cache.counts.reallocations, ledger.retired.reallocations);
  move_count(cache.counts.live_bytes, ledger.retired.live_bytes);
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (cache.fresh[c] != cache.fresh_end[c]) {
      try {
        ledger.pooled_fresh[c].emplace_back(cache.fresh[c], cache.fresh_end[c]);
      } catch (const std::bad_alloc&) {
        // The stretch is lost to reuse; it stays mapped and untouched.
      }
      cache.fresh[c] = cache.fresh_end[c] = nullptr;
    }
    if (cache.free_slots[c] == nullptr) continue;
    // Whole lists are pooled as they stand: joining them would walk every slot.
    try {
      ledger.pooled_slots[c].push_back(cache.free_slots[c]);
    } catch (const std::bad_alloc&) {
      // The slots are lost to reuse.
    }
    cache.free_slots[c] = nullptr;
  }
}

void retire(ThreadCache& cache) {
  Ledger& ledger = the_ledger();
  std::lock_guard lock(ledger.mutex);
  merge_into_ledger(ledger, cache);
  for (ThreadCache** link = &ledger.registered; *link != nullptr; link = &(*link)->next_registered) {
    if (*link == &cache) {
      *link = cache.next_registered;
      break;
    }
  }
  cache.state = CacheState::retired;
}

struct Retirer {
  ~Retirer() { retire(tls_cache); }
};

}  // namespace

void note_violation(Ledger& ledger, const char* what, const void* ptr, std::size_t size, std::size_t align) {
  ledger.violations.fetch_add(1, kRelaxed);
  std::lock_guard lock(ledger.described_mutex);
  if (ledger.first_violations.size() < kMaxDescribedViolations) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: block %p, size %zu, alignment %zu", what, ptr, size, align);
    ledger.first_violations.emplace_back(text);
  }
}

void register_thread(ThreadCache& cache) {
  install_fork_handlers();
  Ledger& ledger = the_ledger();
  {
    std::lock_guard lock(ledger.mutex);
    cache.next_registered = ledger.registered;
    ledger.registered = &cache;
    cache.state = CacheState::active;
  }
  static thread_local Retirer retirer;
  (void)&retirer;
}

// ---- Requests and refusals -----------------------------------------------

void* refuse(Ledger& ledger) {
  ledger.refusals.fetch_add(1, kRelaxed);
  last_refusal_by_limit = false;
  return nullptr;
}

void* refuse_over_limit(Ledger& ledger) {
  refuse(ledger);
  last_refusal_by_limit = true;
  return nullptr;
}

Totals totals(Ledger& ledger) {
  Totals sum;
  std::lock_guard lock(ledger.mutex);
  sum.add(ledger.retired);
  sum.add(ledger.orphan.counts);
  for (const ThreadCache* cache = ledger.registered; cache != nullptr; cache = cache->next_registered)
    sum.add(cache->counts);
  return sum;
}

}  // namespace host::allocator
