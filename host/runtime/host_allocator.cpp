// The host's shared allocator: the module's allocation, release and
// reallocation requests, and the ledger's public face.
//
// The ledger checks every release and reallocation against the block it was
// given, counts the live blocks and bytes, and enforces the memory limit,
// while costing about what the C library's malloc and free cost: the solver
// asks for a small block on every flip and holds millions of small clause
// blocks on large instances.
//
// Small blocks (up to 256 bytes, alignment up to 16) come from slabs: 1 MiB
// chunks, aligned to their size, each cut into slots of one size class.  A
// slot's exact size and alignment are kept out of band, in one byte per slot
// at the start of its chunk (a live bit, the alignment's logarithm and the
// distance from the class's size), so a release or reallocation is still
// checked against exactly what was asked for, and a block costs no header.
// A registry of chunk addresses tells a slab's block from anything else.
// Larger blocks come from malloc, listed by address with their exact size
// and alignment: they are few, and the list keeps the checks off their memory.
//
// Each thread keeps its own free slots per class and its own counts: the
// common allocation and release take no lock and no lock-prefixed operation.
// A snapshot sums the counts of every thread (and those of threads that have
// ended); a thread's free slots go to a shared pool when it ends.  Against
// the limit, each thread reserves bytes in stretches of kBudgetBatch and
// spends them locally; a request the stretch cannot cover asks for exactly
// what it lacks, and a new limit makes every thread reserve anew.  So on one
// thread a request is refused exactly when the live bytes would go above the
// limit; with several threads allocating at once the others' unspent
// stretches (at most 2 x kBudgetBatch each) count against it too.
//
// A pointer the ledger never handed out is reported as a violation: inside a
// slab it lands on no live slot; elsewhere it is not in the list of large
// blocks.  Neither check reads the memory the pointer names.
//
// Where each part lives: allocator_size_classes.hpp (the classes and the byte
// kept per slot), allocator_slab_pool.* (slabs, their registry, free slots,
// large blocks: memory without accounting), allocator_ledger.* (the counts,
// the threads' caches, violations, the memory limit); here the operations,
// each common case beside the general path it shortcuts, the exports and
// the refusal that unwinds into a module.
#include "host/runtime/host_allocator.hpp"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "brenmar/module_abi.h"
#include "host/runtime/allocator_ledger.hpp"
#include "host/runtime/allocator_size_classes.hpp"
#include "host/runtime/allocator_slab_pool.hpp"

namespace host {
namespace {

using namespace host::allocator;

// ---- The operations ------------------------------------------------------

// The general paths take every request.  Beside each, its common case,
// inline and without a lock or lock-prefixed operation: a small block from
// this thread's free slots within its budget, and the release of a small
// block that matches its slot exactly.  Everything else (and every mismatch,
// which the general path records) takes the general path.

[[gnu::noinline]] void* allocate(std::size_t size, std::size_t align, bool zeroed) {
  Ledger& ledger = the_ledger();
  if (!valid_request(ledger, size, align)) [[unlikely]] {
    return refuse(ledger);
  }
  return with_cache([&](ThreadCache& cache) -> void* {
    if (!reserve_bytes(cache, size)) return refuse_over_limit(ledger);
    void* block = obtain(cache, size, align, zeroed);
    if (block == nullptr) [[unlikely]] {
      return refuse(ledger);
    }
    bump(cache.counts.allocations, 1);
    bump(cache.counts.live_bytes, size);
    return block;
  });
}

[[gnu::always_inline]] inline void* allocate_fast(std::size_t size, std::size_t align, bool zeroed) {
  if (!is_small(size, align)) return nullptr;
  ThreadCache& cache = tls_cache;
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  if (cache.state != CacheState::active || cache.reserved - live < size ||
      cache.limit_epoch != limit_epoch.load(kRelaxed)) {
    return nullptr;
  }
  const std::size_t c = class_of(size, align);
  void* slot = cache.free_slots[c];
  if (slot == nullptr) return nullptr;
  cache.free_slots[c] = load_next(slot);
  if (zeroed) std::memset(slot, 0, size);
  Slab& slab = *slab_of(slot);
  slab.meta[slot_index(slab, slot)] = slot_meta(size, align, kClassSizes[c]);
  bump(cache.counts.allocations, 1);
  cache.counts.live_bytes.store(live + size, kRelaxed);
  return slot;
}

[[gnu::noinline]] void release(void* ptr, std::size_t size, std::size_t align) {
  Ledger& ledger = the_ledger();
  // A mismatched release is recorded and the block left alone: a leak is
  // safer than freeing memory the caller may not own.
  if (!matches(ledger, ptr, size, align, "release")) return;
  // The address may be handed out again: stop watching once it is released.
  if (watched_block.load(kRelaxed) == ptr) [[unlikely]] {
    const void* watched = ptr;
    if (watched_block.compare_exchange_strong(watched, nullptr, kRelaxed))
      ledger.watched_releases.fetch_add(1, kRelaxed);
  }
  with_cache([&](ThreadCache& cache) {
    give_back(cache, ptr);
    bump(cache.counts.releases, 1);
    bump(cache.counts.live_bytes, 0 - static_cast<std::uint64_t>(size));
    trim_budget(cache);
  });
}

[[gnu::always_inline]] inline bool release_fast(void* ptr, std::size_t size, std::size_t align) {
  if (!is_small(size, align) || !in_slab(ptr)) return false;
  Slab& slab = *slab_of(ptr);
  const std::int64_t index = slot_index(slab, ptr);
  if (index < 0) return false;
  const std::size_t c = class_of(size, align);
  if (c != slab.class_index || slab.meta[index] != slot_meta(size, align, slab.stride)) return false;
  ThreadCache& cache = tls_cache;
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed) - size;
  if (cache.state != CacheState::active || cache.reserved - live > 2 * kBudgetBatch ||
      watched_block.load(kRelaxed) == ptr) {
    return false;
  }
  slab.meta[index] = 0;
  store_next(ptr, cache.free_slots[c]);
  cache.free_slots[c] = ptr;
  bump(cache.counts.releases, 1);
  cache.counts.live_bytes.store(live, kRelaxed);
  return true;
}

void* reallocate(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
  Ledger& ledger = the_ledger();
  if (!matches(ledger, ptr, old_size, align, "reallocation")) return refuse(ledger);
  if (!valid_request(ledger, new_size, align)) return refuse(ledger);
  return with_cache([&](ThreadCache& cache) -> void* {
    if (new_size > old_size && !reserve_bytes(cache, new_size - old_size)) return refuse_over_limit(ledger);
    void* moved = nullptr;
    const bool small_now = in_slab(ptr);
    if (small_now && is_small(new_size, align) && class_of(new_size, align) == slab_of(ptr)->class_index) {
      Slab& slab = *slab_of(ptr);  // same slot, new exact size
      slab.meta[slot_index(slab, ptr)] = slot_meta(new_size, align, slab.stride);
      moved = ptr;
    } else if (!small_now && !is_small(new_size, align) && align <= alignof(std::max_align_t)) {
      std::lock_guard lock(ledger.mutex);
      auto listed = large_blocks().extract(ptr);
      if (listed.empty()) return refuse(ledger);  // released by another thread since the check
      // The node is kept, so relisting the block cannot fail.
      if ((moved = std::realloc(ptr, new_size)) != nullptr) {
        listed.key() = moved;
        listed.mapped().size = new_size;
      }
      large_blocks().insert(std::move(listed));
    } else if ((moved = obtain(cache, new_size, align, false)) != nullptr) {
      std::memcpy(moved, ptr, old_size < new_size ? old_size : new_size);
      give_back(cache, ptr);
    }
    if (moved == nullptr) return refuse(ledger);
    bump(cache.counts.reallocations, 1);
    bump(cache.counts.live_bytes, static_cast<std::uint64_t>(new_size) - old_size);
    if (new_size < old_size) trim_budget(cache);
    return moved;
  });
}

}  // namespace
void ledger_reset_counts() {
  Ledger& ledger = the_ledger();
  const Totals sum = totals(ledger);
  ledger.base_allocations.store(sum.allocations, kRelaxed);
  ledger.base_releases.store(sum.releases, kRelaxed);
  ledger.base_reallocations.store(sum.reallocations, kRelaxed);
  ledger.base_violations.store(ledger.violations.load(kRelaxed), kRelaxed);
  ledger.base_refusals.store(ledger.refusals.load(kRelaxed), kRelaxed);
  ledger.base_watched.store(ledger.watched_releases.load(kRelaxed), kRelaxed);
  std::lock_guard lock(ledger.described_mutex);
  ledger.first_violations.clear();
}

LedgerSnapshot ledger_snapshot() {
  Ledger& ledger = the_ledger();
  const Totals sum = totals(ledger);
  LedgerSnapshot snapshot;
  snapshot.violations = ledger.violations.load(kRelaxed) - ledger.base_violations.load(kRelaxed);
  snapshot.live_blocks = sum.allocations - sum.releases;
  snapshot.live_bytes = sum.live_bytes;
  snapshot.allocations = sum.allocations - ledger.base_allocations.load(kRelaxed);
  snapshot.releases = sum.releases - ledger.base_releases.load(kRelaxed);
  snapshot.reallocations = sum.reallocations - ledger.base_reallocations.load(kRelaxed);
  snapshot.refusals = ledger.refusals.load(kRelaxed) - ledger.base_refusals.load(kRelaxed);
  snapshot.watched_releases = ledger.watched_releases.load(kRelaxed) - ledger.base_watched.load(kRelaxed);
  std::lock_guard lock(ledger.described_mutex);
  snapshot.first_violations = ledger.first_violations;
  return snapshot;
}

void watch_block(const void* block) { watched_block.store(block, kRelaxed); }

void set_memory_limit(std::optional<std::uint64_t> limit_bytes) {
  the_ledger().limit.store(limit_bytes.value_or(UINT64_MAX), kRelaxed);
  limit_epoch.fetch_add(1, kRelaxed);
}

void return_unspent_budget() {
  ThreadCache& cache = tls_cache;
  if (cache.state != CacheState::active) return;
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  the_ledger().committed.fetch_sub(cache.reserved - live, kRelaxed);
  cache.reserved = live;
}

void set_alloc_failure_mode(AllocFailureMode mode) { the_ledger().failure_mode.store(mode, kRelaxed); }
AllocFailureMode alloc_failure_mode() { return the_ledger().failure_mode.load(kRelaxed); }

}  // namespace host

extern "C" __attribute__((visibility("default"))) void* __host_alloc(size_t size, size_t align) {
  if (void* block = host::allocate_fast(size, align, false)) return block;
  return host::allocate(size, align, false);
}

extern "C" __attribute__((visibility("default"))) void* __host_alloc_zeroed(size_t size, size_t align) {
  if (void* block = host::allocate_fast(size, align, true)) return block;
  return host::allocate(size, align, true);
}

extern "C" __attribute__((visibility("default"))) void __host_dealloc(void* ptr, size_t size, size_t align) {
  if (!host::release_fast(ptr, size, align)) host::release(ptr, size, align);
}

extern "C" __attribute__((visibility("default"))) void* __host_realloc(void* ptr, size_t old_size, size_t align,
                                                                       size_t new_size) {
  return host::reallocate(ptr, old_size, align, new_size);
}
namespace host {
namespace {

// A refusal unwinding into a loaded module.  The module carries its own
// statically linked C++ runtime, so a C++ exception thrown here would be
// caught by a runtime other than the one that threw it: the catch works, but
// this thread's count of uncaught exceptions in the host's runtime is never
// taken back down (std::uncaught_exceptions() stays 1 for the rest of the
// thread).  The refusal is therefore raised as a foreign exception, straight
// through the unwinder.  The module's catch-all takes foreign exceptions and
// its runtime releases them through exception_cleanup; neither runtime counts
// them.  Raising needs no memory: the objects live in thread-local storage.
// Nothing allocates while unwinding, so a thread has one refusal in flight,
// or two when the boundary's own containment is refused (which leaves the
// module uncontained); each gets a slot of its own.
constexpr std::uint64_t kRefusalExceptionClass = 0x5341544852454655;  // "SATHREFU"

struct ForeignRefusal {
  _Unwind_Exception header;
  AllocationRefused refusal;
};

struct ForeignRefusalSlots {
  ForeignRefusal slots[2];
  unsigned next = 0;
};

thread_local ForeignRefusalSlots foreign_refusals;

void release_foreign_refusal(_Unwind_Reason_Code, _Unwind_Exception*) {}

bool called_from_another_object(const void* caller) {
  Dl_info caller_info{};
  Dl_info own_info{};
  if (dladdr(caller, &caller_info) == 0 || dladdr(reinterpret_cast<const void*>(&__host_alloc_error), &own_info) == 0) {
    return false;
  }
  return caller_info.dli_fbase != own_info.dli_fbase;
}

// Formats into fixed buffers with the C library: a refusal is no moment to
// ask for memory, and the ledger's own messages are made under its locks.
[[noreturn]] void exit_refused(std::size_t size, std::size_t align, const char* why, bool by_module) {
  const char* whose = by_module ? "the module's request" : "a request of the tool's own (building a challenge)";
  char cause[96] = "";
  if (last_refusal_by_limit) {
    std::snprintf(cause, sizeof cause, " (it would pass the memory limit of %llu live bytes)",
                  static_cast<unsigned long long>(the_ledger().limit.load(kRelaxed)));
  }
  std::fprintf(stderr, "sat-host: %s for %zu bytes (alignment %zu) was refused%s%s; stopping\n", whose, size, align,
               cause, why);
  std::fflush(stderr);
  std::_Exit(kAllocFailureExitStatus);
}

}  // namespace
}  // namespace host

extern "C" __attribute__((visibility("default"))) void __host_alloc_error(size_t size, size_t align) {
  const host::AllocFailureMode mode = host::allocator::the_ledger().failure_mode.load(host::allocator::kRelaxed);
  const bool by_module = host::called_from_another_object(__builtin_return_address(0));
  if (mode == host::AllocFailureMode::exit_process) host::exit_refused(size, align, "", by_module);
  // Code built into the host itself (the generator run in-process, say)
  // shares the host's runtime and gets an ordinary C++ exception.
  if (!by_module) throw host::AllocationRefused{size, align};
  host::ForeignRefusalSlots& slots = host::foreign_refusals;
  host::ForeignRefusal& raised = slots.slots[slots.next++ % 2];
  raised.header = _Unwind_Exception{};
  raised.header.exception_class = host::kRefusalExceptionClass;
  raised.header.exception_cleanup = host::release_foreign_refusal;
  raised.refusal = host::AllocationRefused{size, align};
  _Unwind_RaiseException(&raised.header);
  // Only returns when no frame would catch it: nothing contains the refusal.
  host::exit_refused(size, align, " and nothing could contain it", true);
}
