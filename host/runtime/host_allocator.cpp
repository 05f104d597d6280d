#include "host/runtime/host_allocator.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unwind.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brenmar/module_abi.h"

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

namespace host {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::size_t kMaxDescribedViolations = 8;

// ---- Size classes --------------------------------------------------------

constexpr std::size_t kSmallLimit = 256;
constexpr std::size_t kMaxSmallAlign = 16;
constexpr std::array<std::uint16_t, 23> kClassSizes = {8,  12,  16,  20,  24,  28,  32,  40,  48,  56,  64, 80,
                                                       96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 256};
constexpr std::size_t kClasses = kClassSizes.size();

// The class of a request of `size` (1..256) bytes at alignment 2^log2 (0..4):
// the smallest class that holds it and whose size is a multiple of the
// alignment, so every slot of a chunk is suitably aligned.
struct ClassTable {
  std::uint8_t of[5][kSmallLimit / 4 + 1];
};
constexpr ClassTable make_class_table() {
  ClassTable table{};
  for (std::size_t log2 = 0; log2 < 5; ++log2) {
    const std::size_t align = std::size_t{1} << log2;
    for (std::size_t quarter = 1; quarter <= kSmallLimit / 4; ++quarter) {
      std::size_t c = 0;
      while (kClassSizes[c] < quarter * 4 || kClassSizes[c] % align != 0) ++c;
      table.of[log2][quarter] = static_cast<std::uint8_t>(c);
    }
  }
  return table;
}
constexpr ClassTable kClassTable = make_class_table();

// The distance from a slot's class size to its request fits in 4 bits: every
// request of a class is larger than the class below it that suits the same
// alignment.
constexpr bool deltas_fit() {
  for (std::size_t log2 = 0; log2 < 5; ++log2) {
    for (std::size_t size = 1; size <= kSmallLimit; ++size) {
      if (kClassSizes[kClassTable.of[log2][(size + 3) / 4]] - size > 15) return false;
    }
  }
  return true;
}
static_assert(deltas_fit());

bool is_small(std::size_t size, std::size_t align) {
  return size - 1 < kSmallLimit && align <= kMaxSmallAlign && align != 0 && (align & (align - 1)) == 0;
}
std::size_t align_log2(std::size_t align) { return static_cast<std::size_t>(__builtin_ctzll(align)); }
std::size_t class_of(std::size_t size, std::size_t align) { return kClassTable.of[align_log2(align)][(size + 3) / 4]; }

constexpr std::uint8_t kLiveBit = 0x80;
std::uint8_t slot_meta(std::size_t size, std::size_t align, std::size_t class_size) {
  return static_cast<std::uint8_t>(kLiveBit | (align_log2(align) << 4) | (class_size - size));
}

// ---- Slabs ---------------------------------------------------------------

constexpr std::size_t kChunkSize = std::size_t{1} << 20;

struct Slab {
  std::uint32_t stride;
  std::uint32_t slot_count;
  std::uint64_t inverse;  // ceil(2^32 / stride): slot index by multiplication
  std::uint32_t class_index;
  char* slots;
  std::uint8_t meta[];  // one byte per slot; 0 = not live
};

Slab* slab_of(const void* block) {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkSize - 1));
}

// Which 1 MiB chunks are slabs: a two-level table over the 48-bit address
// space, leaves made when a slab first lands in their range.
constexpr unsigned kChunkShift = 20;
constexpr unsigned kLeafBits = 14;
constexpr unsigned kTopBits = 48 - kChunkShift - kLeafBits;
struct RegistryLeaf {
  std::atomic<std::uint8_t> is_slab[std::size_t{1} << kLeafBits];
};
std::atomic<RegistryLeaf*> slab_registry[std::size_t{1} << kTopBits];

bool in_slab(const void* block) {
  const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(block) >> kChunkShift;
  if (chunk >> (kTopBits + kLeafBits) != 0) return false;
  const RegistryLeaf* leaf = slab_registry[chunk >> kLeafBits].load(std::memory_order_acquire);
  return leaf != nullptr && leaf->is_slab[chunk & ((std::size_t{1} << kLeafBits) - 1)].load(std::memory_order_acquire);
}

// The slot index of `block` in `slab`, or -1 when no slot starts there.
std::int64_t slot_index(const Slab& slab, const void* block) {
  const char* at = static_cast<const char*>(block);
  if (at < slab.slots) return -1;
  const auto offset = static_cast<std::uint64_t>(at - slab.slots);
  const std::uint64_t index = (offset * slab.inverse) >> 32;
  if (index >= slab.slot_count || index * slab.stride != offset) return -1;
  return static_cast<std::int64_t>(index);
}

void* load_next(const void* slot) {
  void* next;
  std::memcpy(&next, slot, sizeof next);
  return next;
}
void store_next(void* slot, void* next) { std::memcpy(slot, &next, sizeof next); }

// ---- Per-thread state ----------------------------------------------------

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
void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by) {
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

constinit thread_local ThreadCache tls_cache __attribute__((tls_model("initial-exec"))){};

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
constinit std::atomic<std::uint64_t> limit_epoch{0};  // changes with the limit: budgets are reserved anew
constinit std::atomic<const void*> watched_block{nullptr};

Ledger& ledger() {
  static Ledger* instance = new Ledger();  // never destroyed: module code may release at exit
  return *instance;
}

void note_violation(Ledger& l, const char* what, const void* ptr, std::size_t size, std::size_t align) {
  l.violations.fetch_add(1, kRelaxed);
  std::lock_guard lock(l.described_mutex);
  if (l.first_violations.size() < kMaxDescribedViolations) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: block %p, size %zu, alignment %zu", what, ptr, size, align);
    l.first_violations.emplace_back(text);
  }
}

// A child forked while another thread held the ledger's lock would wait for
// it forever: fork takes the lock first and both sides let it go.
void install_fork_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The child's only thread is not the lock's owner (a recursive lock knows
    // its owner), so the child starts from a fresh lock instead of unlocking.
    pthread_atfork([] { ledger().mutex.lock(); }, [] { ledger().mutex.unlock(); },
                   [] { new (&ledger().mutex) std::recursive_mutex(); });
  });
}

// Hands a thread's counts, budget and free slots to the ledger.  Called with
// the ledger's lock held.
void merge_into_ledger(Ledger& l, ThreadCache& cache) {
  // The live bytes stay reserved, now as the ended threads' share; the
  // unspent budget goes back.
  l.committed.fetch_sub(cache.reserved - cache.counts.live_bytes.load(kRelaxed), kRelaxed);
  cache.reserved = 0;
  // Each count moves to the ended threads' counts as a whole.
  const auto move_count = [](std::atomic<std::uint64_t>& from, std::atomic<std::uint64_t>& into) {
    bump(into, from.load(kRelaxed));
    from.store(0, kRelaxed);
  };
  move_count(cache.counts.allocations, l.retired.allocations);
  move_count(cache.counts.releases, l.retired.releases);
  move_count(cache.counts.reallocations, l.retired.reallocations);
  move_count(cache.counts.live_bytes, l.retired.live_bytes);
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (cache.fresh[c] != cache.fresh_end[c]) {
      try {
        l.pooled_fresh[c].emplace_back(cache.fresh[c], cache.fresh_end[c]);
      } catch (const std::bad_alloc&) {
        // The stretch is lost to reuse; it stays mapped and untouched.
      }
      cache.fresh[c] = cache.fresh_end[c] = nullptr;
    }
    if (cache.free_slots[c] == nullptr) continue;
    // Whole lists are pooled as they stand: joining them would walk every slot.
    try {
      l.pooled_slots[c].push_back(cache.free_slots[c]);
    } catch (const std::bad_alloc&) {
      // The slots are lost to reuse.
    }
    cache.free_slots[c] = nullptr;
  }
}

void retire(ThreadCache& cache) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  merge_into_ledger(l, cache);
  for (ThreadCache** link = &l.registered; *link != nullptr; link = &(*link)->next_registered) {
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

void register_thread(ThreadCache& cache) {
  install_fork_handlers();
  Ledger& l = ledger();
  {
    std::lock_guard lock(l.mutex);
    cache.next_registered = l.registered;
    l.registered = &cache;
    cache.state = CacheState::active;
  }
  static thread_local Retirer retirer;
  (void)&retirer;
}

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
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  return work(l.orphan);
}

// ---- The limit -----------------------------------------------------------

bool commit(Ledger& l, std::uint64_t bytes) {
  const std::uint64_t before = l.committed.fetch_add(bytes, kRelaxed);
  if (before + bytes >= before && before + bytes <= l.limit.load(kRelaxed)) return true;
  l.committed.fetch_sub(bytes, kRelaxed);
  return false;
}

// Makes sure the thread's budget covers `bytes` more live bytes; false
// (nothing taken) when the limit does not allow them.
bool reserve_bytes(ThreadCache& cache, std::uint64_t bytes) {
  Ledger& l = ledger();
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  const std::uint64_t epoch = limit_epoch.load(kRelaxed);
  if (cache.limit_epoch != epoch) {
    // Reserved under another limit: give the budget back and reserve under this one.
    l.committed.fetch_sub(cache.reserved - live, kRelaxed);
    cache.reserved = live;
    cache.limit_epoch = epoch;
  }
  const std::uint64_t budget = cache.reserved - live;
  if (budget >= bytes) return true;
  const std::uint64_t lacking = bytes - budget;
  if (lacking + kBudgetBatch > lacking && commit(l, lacking + kBudgetBatch)) {
    cache.reserved += lacking + kBudgetBatch;
    return true;
  }
  if (!commit(l, lacking)) return false;
  cache.reserved += lacking;
  return true;
}

// After the live bytes fell: a budget grown beyond 2 x kBudgetBatch goes back.
void trim_budget(ThreadCache& cache) {
  const std::uint64_t live = cache.counts.live_bytes.load(kRelaxed);
  const std::uint64_t budget = cache.reserved - live;
  if (budget > 2 * kBudgetBatch) {
    ledger().committed.fetch_sub(budget - kBudgetBatch, kRelaxed);
    cache.reserved = live + kBudgetBatch;
  }
}

// ---- Obtaining and giving back memory, without accounting ----------------

// Chunks are mapped kChunksPerMapping at a time (pages cost nothing until
// touched), so a short run makes one mapping, not one per size class.
constexpr std::size_t kChunksPerMapping = 16;
std::uintptr_t mapped_next = 0;  // the next unused aligned chunk; under the ledger's lock
std::uintptr_t mapped_end = 0;

// A new aligned chunk, or 0 when the system has no memory.  Called with the
// ledger's lock held.
std::uintptr_t map_chunk() {
  if (mapped_next == mapped_end) {
    const std::size_t bytes = (kChunksPerMapping + 1) * kChunkSize;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 0;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kChunkSize - 1) & ~(kChunkSize - 1);
    const std::uintptr_t end = aligned + kChunksPerMapping * kChunkSize;
    if (aligned != start) munmap(mapped, aligned - start);
    if (end != start + bytes) munmap(reinterpret_cast<void*>(end), start + bytes - end);
    mapped_next = aligned;
    mapped_end = end;
  }
  const std::uintptr_t chunk = mapped_next;
  mapped_next += kChunkSize;
  return chunk;
}

// A new chunk for class `c`, registered as a slab; null when the system has
// no memory.  Called with the ledger's lock held.
Slab* new_slab(std::size_t c) {
  const std::uintptr_t aligned = map_chunk();
  if (aligned == 0) return nullptr;
  const std::uintptr_t chunk = aligned >> kChunkShift;
  if (chunk >> (kTopBits + kLeafBits) != 0) {
    munmap(reinterpret_cast<void*>(aligned), kChunkSize);
    return nullptr;
  }
  std::atomic<RegistryLeaf*>& top = slab_registry[chunk >> kLeafBits];
  RegistryLeaf* leaf = top.load(std::memory_order_acquire);
  if (leaf == nullptr) {
    void* room = mmap(nullptr, sizeof(RegistryLeaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
      munmap(reinterpret_cast<void*>(aligned), kChunkSize);
      return nullptr;
    }
    leaf = static_cast<RegistryLeaf*>(room);  // zero pages: no chunk is a slab yet
    top.store(leaf, std::memory_order_release);
  }

  auto* slab = reinterpret_cast<Slab*>(aligned);
  const std::size_t stride = kClassSizes[c];
  const std::size_t count = (kChunkSize - sizeof(Slab) - kMaxSmallAlign) / (stride + 1);
  slab->stride = static_cast<std::uint32_t>(stride);
  slab->slot_count = static_cast<std::uint32_t>(count);
  slab->inverse = ((std::uint64_t{1} << 32) + stride - 1) / stride;
  slab->class_index = static_cast<std::uint32_t>(c);
  const std::uintptr_t slots = (aligned + sizeof(Slab) + count + kMaxSmallAlign - 1) & ~(kMaxSmallAlign - 1);
  slab->slots = reinterpret_cast<char*>(slots);
  leaf->is_slab[chunk & ((std::size_t{1} << kLeafBits) - 1)].store(1, std::memory_order_release);
  return slab;
}

// Refills the class's free slots from the pool or a new chunk.
bool refill(ThreadCache& cache, std::size_t c) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  if (!l.pooled_slots[c].empty()) {
    cache.free_slots[c] = l.pooled_slots[c].back();
    l.pooled_slots[c].pop_back();
    return true;
  }
  if (!l.pooled_fresh[c].empty()) {
    std::tie(cache.fresh[c], cache.fresh_end[c]) = l.pooled_fresh[c].back();
    l.pooled_fresh[c].pop_back();
    return true;
  }
  Slab* slab = new_slab(c);
  if (slab == nullptr) return false;
  cache.fresh[c] = slab->slots;
  cache.fresh_end[c] = slab->slots + static_cast<std::size_t>(slab->slot_count) * slab->stride;
  return true;
}

void* obtain_small(ThreadCache& cache, std::size_t size, std::size_t align, bool zeroed) {
  const std::size_t c = class_of(size, align);
  void* slot = cache.free_slots[c];
  if (slot != nullptr) [[likely]] {
    cache.free_slots[c] = load_next(slot);
    if (zeroed) std::memset(slot, 0, size);
  } else {
    if (cache.fresh[c] == cache.fresh_end[c] && !refill(cache, c)) return nullptr;
    if (cache.free_slots[c] != nullptr) return obtain_small(cache, size, align, zeroed);
    slot = cache.fresh[c];  // never used: still zero from the system
    cache.fresh[c] += kClassSizes[c];
  }
  Slab& slab = *slab_of(slot);
  slab.meta[slot_index(slab, slot)] = slot_meta(size, align, kClassSizes[c]);
  return slot;
}

// Large blocks come from malloc and are listed by address with their size
// and alignment, under the ledger's lock: they are few, and the list keeps
// their checks off the block's own memory.
struct LargeBlock {
  std::size_t size;
  std::size_t align;
};

std::unordered_map<const void*, LargeBlock>& large_blocks() {
  static auto* blocks = new std::unordered_map<const void*, LargeBlock>();  // never destroyed, as the Ledger
  return *blocks;
}

void* raw_allocate(std::size_t bytes, std::size_t align, bool zeroed) {
  // A zeroed request takes fresh zero pages from calloc where it can, rather
  // than writing every byte: a large table the module may touch only in part
  // costs no more memory than the part it touches.
  if (align <= alignof(std::max_align_t)) return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  void* raw = nullptr;
  if (posix_memalign(&raw, align, bytes) != 0) return nullptr;
  if (zeroed) std::memset(raw, 0, bytes);
  return raw;
}

// Lists a new large block; gives it back and fails when the list cannot grow.
void* list_large(void* block, std::size_t size, std::size_t align) {
  if (block == nullptr) return nullptr;
  try {
    std::lock_guard lock(ledger().mutex);
    large_blocks().insert_or_assign(block, LargeBlock{size, align});
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void* obtain_large(std::size_t size, std::size_t align, bool zeroed) {
  return list_large(raw_allocate(size, align, zeroed), size, align);
}

void* obtain(ThreadCache& cache, std::size_t size, std::size_t align, bool zeroed) {
  return is_small(size, align) ? obtain_small(cache, size, align, zeroed) : obtain_large(size, align, zeroed);
}

// Gives back a block that matches() accepted.
void give_back(ThreadCache& cache, void* block) {
  if (in_slab(block)) {
    Slab& slab = *slab_of(block);
    slab.meta[slot_index(slab, block)] = 0;
    store_next(block, cache.free_slots[slab.class_index]);
    cache.free_slots[slab.class_index] = block;
    return;
  }
  {
    std::lock_guard lock(ledger().mutex);
    large_blocks().erase(block);
  }
  std::free(block);
}

// ---- Checks --------------------------------------------------------------

bool valid_alignment(std::size_t align) { return align != 0 && (align & (align - 1)) == 0; }

// Checks a request's size and alignment; a zero size or a bad alignment is
// the module's error, recorded and refused.
bool valid_request(Ledger& l, std::size_t size, std::size_t align) {
  if (size == 0) note_violation(l, "zero-size request", nullptr, size, align);
  if (!valid_alignment(align)) note_violation(l, "invalid alignment", nullptr, size, align);
  return size != 0 && valid_alignment(align);
}

// Whether this thread's last refusal was the memory limit's (rather than
// the system's, or of a malformed request), for the message that ends a run.
thread_local bool last_refusal_by_limit = false;

void* refuse(Ledger& l) {
  l.refusals.fetch_add(1, kRelaxed);
  last_refusal_by_limit = false;
  return nullptr;
}

void* refuse_over_limit(Ledger& l) {
  refuse(l);
  last_refusal_by_limit = true;
  return nullptr;
}

enum class Found { live_match, live_mismatch, released, unknown };

Found find_block(const void* block, std::size_t size, std::size_t align) {
  if (in_slab(block)) {
    const Slab& slab = *slab_of(block);
    const std::int64_t index = slot_index(slab, block);
    if (index < 0) return Found::unknown;
    const std::uint8_t meta = slab.meta[index];
    if ((meta & kLiveBit) == 0) return Found::released;
    const bool same = is_small(size, align) && class_of(size, align) == slab.class_index &&
                      meta == slot_meta(size, align, slab.stride);
    return same ? Found::live_match : Found::live_mismatch;
  }
  std::lock_guard lock(ledger().mutex);
  const auto listed = large_blocks().find(block);
  if (listed == large_blocks().end()) return Found::unknown;  // never handed out, or released
  return listed->second.size == size && listed->second.align == align ? Found::live_match : Found::live_mismatch;
}

// Whether `block` is a live block of exactly this size and alignment;
// records a violation naming `action` when it is not.
bool matches(Ledger& l, const void* block, std::size_t size, std::size_t align, const char* action) {
  if (block == nullptr) {
    note_violation(l, action, block, size, align);
    return false;
  }
  const Found found = find_block(block, size, align);
  if (found == Found::live_match) [[likely]] {
    return true;
  }
  char what[96];
  std::snprintf(what, sizeof what, "%s %s", action,
                found == Found::live_mismatch ? "with wrong size or alignment"
                : found == Found::released    ? "of a released block"
                                              : "of an unknown block");
  note_violation(l, what, block, size, align);
  return false;
}

// ---- The operations ------------------------------------------------------

[[gnu::noinline]] void* allocate(std::size_t size, std::size_t align, bool zeroed) {
  Ledger& l = ledger();
  if (!valid_request(l, size, align)) [[unlikely]] {
    return refuse(l);
  }
  return with_cache([&](ThreadCache& cache) -> void* {
    if (!reserve_bytes(cache, size)) return refuse_over_limit(l);
    void* block = obtain(cache, size, align, zeroed);
    if (block == nullptr) [[unlikely]] {
      return refuse(l);
    }
    bump(cache.counts.allocations, 1);
    bump(cache.counts.live_bytes, size);
    return block;
  });
}

[[gnu::noinline]] void release(void* ptr, std::size_t size, std::size_t align) {
  Ledger& l = ledger();
  // A mismatched release is recorded and the block left alone: a leak is
  // safer than freeing memory the caller may not own.
  if (!matches(l, ptr, size, align, "release")) return;
  // The address may be handed out again: stop watching once it is released.
  if (watched_block.load(kRelaxed) == ptr) [[unlikely]] {
    const void* watched = ptr;
    if (watched_block.compare_exchange_strong(watched, nullptr, kRelaxed)) l.watched_releases.fetch_add(1, kRelaxed);
  }
  with_cache([&](ThreadCache& cache) {
    give_back(cache, ptr);
    bump(cache.counts.releases, 1);
    bump(cache.counts.live_bytes, 0 - static_cast<std::uint64_t>(size));
    trim_budget(cache);
  });
}

void* reallocate(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
  Ledger& l = ledger();
  if (!matches(l, ptr, old_size, align, "reallocation")) return refuse(l);
  if (!valid_request(l, new_size, align)) return refuse(l);
  return with_cache([&](ThreadCache& cache) -> void* {
    if (new_size > old_size && !reserve_bytes(cache, new_size - old_size)) return refuse_over_limit(l);
    void* moved = nullptr;
    const bool small_now = in_slab(ptr);
    if (small_now && is_small(new_size, align) && class_of(new_size, align) == slab_of(ptr)->class_index) {
      Slab& slab = *slab_of(ptr);  // same slot, new exact size
      slab.meta[slot_index(slab, ptr)] = slot_meta(new_size, align, slab.stride);
      moved = ptr;
    } else if (!small_now && !is_small(new_size, align) && align <= alignof(std::max_align_t)) {
      std::lock_guard lock(l.mutex);
      auto listed = large_blocks().extract(ptr);
      if (listed.empty()) return refuse(l);  // released by another thread since the check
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
    if (moved == nullptr) return refuse(l);
    bump(cache.counts.reallocations, 1);
    bump(cache.counts.live_bytes, static_cast<std::uint64_t>(new_size) - old_size);
    if (new_size < old_size) trim_budget(cache);
    return moved;
  });
}

// The common cases, inline and without a lock or lock-prefixed operation: a
// small block from this thread's free slots within its budget, and the
// release of a small block that matches its slot exactly.  Everything else
// (and every mismatch, which the general path records) takes the general path.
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

Totals totals(Ledger& l) {
  Totals sum;
  std::lock_guard lock(l.mutex);
  sum.add(l.retired);
  sum.add(l.orphan.counts);
  for (const ThreadCache* cache = l.registered; cache != nullptr; cache = cache->next_registered)
    sum.add(cache->counts);
  return sum;
}

}  // namespace

void ledger_reset_counts() {
  Ledger& l = ledger();
  const Totals sum = totals(l);
  l.base_allocations.store(sum.allocations, kRelaxed);
  l.base_releases.store(sum.releases, kRelaxed);
  l.base_reallocations.store(sum.reallocations, kRelaxed);
  l.base_violations.store(l.violations.load(kRelaxed), kRelaxed);
  l.base_refusals.store(l.refusals.load(kRelaxed), kRelaxed);
  l.base_watched.store(l.watched_releases.load(kRelaxed), kRelaxed);
  std::lock_guard lock(l.described_mutex);
  l.first_violations.clear();
}

LedgerSnapshot ledger_snapshot() {
  Ledger& l = ledger();
  const Totals sum = totals(l);
  LedgerSnapshot snapshot;
  snapshot.violations = l.violations.load(kRelaxed) - l.base_violations.load(kRelaxed);
  snapshot.live_blocks = sum.allocations - sum.releases;
  snapshot.live_bytes = sum.live_bytes;
  snapshot.allocations = sum.allocations - l.base_allocations.load(kRelaxed);
  snapshot.releases = sum.releases - l.base_releases.load(kRelaxed);
  snapshot.reallocations = sum.reallocations - l.base_reallocations.load(kRelaxed);
  snapshot.refusals = l.refusals.load(kRelaxed) - l.base_refusals.load(kRelaxed);
  snapshot.watched_releases = l.watched_releases.load(kRelaxed) - l.base_watched.load(kRelaxed);
  std::lock_guard lock(l.described_mutex);
  snapshot.first_violations = l.first_violations;
  return snapshot;
}

void watch_block(const void* block) { watched_block.store(block, kRelaxed); }

void set_memory_limit(std::optional<std::uint64_t> limit_bytes) {
  ledger().limit.store(limit_bytes.value_or(UINT64_MAX), kRelaxed);
  limit_epoch.fetch_add(1, kRelaxed);
}

void set_alloc_failure_mode(AllocFailureMode mode) { ledger().failure_mode.store(mode, kRelaxed); }
AllocFailureMode alloc_failure_mode() { return ledger().failure_mode.load(kRelaxed); }

}  // namespace host

using host::ledger;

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
                  static_cast<unsigned long long>(ledger().limit.load(kRelaxed)));
  }
  std::fprintf(stderr, "sat-host: %s for %zu bytes (alignment %zu) was refused%s%s; stopping\n", whose, size, align,
               cause, why);
  std::fflush(stderr);
  std::_Exit(kAllocFailureExitStatus);
}

}  // namespace
}  // namespace host

extern "C" __attribute__((visibility("default"))) void __host_alloc_error(size_t size, size_t align) {
  const host::AllocFailureMode mode = ledger().failure_mode.load(host::kRelaxed);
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
