// The slab pool: 1 MiB chunks cut into slots of one size class, the registry
// that tells a slab's block from anything else, the free slots and fresh
// stretches a thread takes small blocks from, and the list of large blocks,
// which come from malloc.  What is here hands out and takes back memory
// without counting it; the ledger counts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "host/runtime/allocator_ledger.hpp"
#include "host/runtime/allocator_size_classes.hpp"

// Hidden: linked into an executable, the allocator's globals and thread-local
// cache are then reached directly, not through the global offset table, on
// every allocation and release.
#pragma GCC visibility push(hidden)
namespace host::allocator {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;

struct Slab {
  std::uint32_t stride;
  std::uint32_t slot_count;
  std::uint64_t inverse;  // ceil(2^32 / stride): slot index by multiplication
  std::uint32_t class_index;
  char* slots;
  std::uint8_t meta[];  // one byte per slot; 0 = not live
};

inline Slab* slab_of(const void* block) {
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
extern std::atomic<RegistryLeaf*> slab_registry[std::size_t{1} << kTopBits];

inline bool in_slab(const void* block) {
  const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(block) >> kChunkShift;
  if (chunk >> (kTopBits + kLeafBits) != 0) return false;
  const RegistryLeaf* leaf = slab_registry[chunk >> kLeafBits].load(std::memory_order_acquire);
  return leaf != nullptr && leaf->is_slab[chunk & ((std::size_t{1} << kLeafBits) - 1)].load(std::memory_order_acquire);
}

// The slot index of `block` in `slab`, or -1 when no slot starts there.
inline std::int64_t slot_index(const Slab& slab, const void* block) {
  const char* at = static_cast<const char*>(block);
  if (at < slab.slots) return -1;
  const auto offset = static_cast<std::uint64_t>(at - slab.slots);
  const std::uint64_t index = (offset * slab.inverse) >> 32;
  if (index >= slab.slot_count || index * slab.stride != offset) return -1;
  return static_cast<std::int64_t>(index);
}

inline void* load_next(const void* slot) {
  void* next;
  std::memcpy(&next, slot, sizeof next);
  return next;
}
inline void store_next(void* slot, void* next) { std::memcpy(slot, &next, sizeof next); }

// Large blocks come from malloc and are listed by address with their size
// and alignment, under the ledger's lock: they are few, and the list keeps
// their checks off the block's own memory.
struct LargeBlock {
  std::size_t size;
  std::size_t align;
};

inline std::unordered_map<const void*, LargeBlock>& large_blocks() {
  static auto* blocks = new std::unordered_map<const void*, LargeBlock>();  // never destroyed, as the Ledger
  return *blocks;
}

// Refills the class's free slots from the pool or a new chunk; false when
// the system has no memory.
bool refill(ThreadCache& cache, std::size_t c);

// A large block from malloc, listed; null when the system has no memory.
void* obtain_large(std::size_t size, std::size_t align, bool zeroed);

// A small block: a free slot of this thread, else a never-used one (refilled
// when the class has none).
inline void* obtain_small(ThreadCache& cache, std::size_t size, std::size_t align, bool zeroed) {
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

// A block of `size` bytes at `align` for this thread, uncounted; null when
// the system has no memory.
inline void* obtain(ThreadCache& cache, std::size_t size, std::size_t align, bool zeroed) {
  return is_small(size, align) ? obtain_small(cache, size, align, zeroed) : obtain_large(size, align, zeroed);
}

// Gives back a block that matches() accepted.
inline void give_back(ThreadCache& cache, void* block) {
  if (in_slab(block)) {
    Slab& slab = *slab_of(block);
    slab.meta[slot_index(slab, block)] = 0;
    store_next(block, cache.free_slots[slab.class_index]);
    cache.free_slots[slab.class_index] = block;
    return;
  }
  {
    std::lock_guard lock(the_ledger().mutex);
    large_blocks().erase(block);
  }
  std::free(block);
}

// Whether `block` is a live block of exactly this size and alignment;
// records a violation naming `action` when it is not.
bool matches(Ledger& ledger, const void* block, std::size_t size, std::size_t align, const char* action);

}  // namespace host::allocator
#pragma GCC visibility pop
