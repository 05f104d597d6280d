#include "host/runtime/allocator_slab_pool.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <tuple>

namespace host::allocator {

std::atomic<RegistryLeaf*> slab_registry[std::size_t{1} << kTopBits];

namespace {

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

}  // namespace

bool refill(ThreadCache& cache, std::size_t c) {
  Ledger& ledger = the_ledger();
  std::lock_guard lock(ledger.mutex);
  if (!ledger.pooled_slots[c].empty()) {
    cache.free_slots[c] = ledger.pooled_slots[c].back();
    ledger.pooled_slots[c].pop_back();
    return true;
  }
  if (!ledger.pooled_fresh[c].empty()) {
    std::tie(cache.fresh[c], cache.fresh_end[c]) = ledger.pooled_fresh[c].back();
    ledger.pooled_fresh[c].pop_back();
    return true;
  }
  Slab* slab = new_slab(c);
  if (slab == nullptr) return false;
  cache.fresh[c] = slab->slots;
  cache.fresh_end[c] = slab->slots + static_cast<std::size_t>(slab->slot_count) * slab->stride;
  return true;
}

namespace {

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
    std::lock_guard lock(the_ledger().mutex);
    large_blocks().insert_or_assign(block, LargeBlock{size, align});
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

}  // namespace

void* obtain_large(std::size_t size, std::size_t align, bool zeroed) {
  return list_large(raw_allocate(size, align, zeroed), size, align);
}

namespace {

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
  std::lock_guard lock(the_ledger().mutex);
  const auto listed = large_blocks().find(block);
  if (listed == large_blocks().end()) return Found::unknown;  // never handed out, or released
  return listed->second.size == size && listed->second.align == align ? Found::live_match : Found::live_mismatch;
}

}  // namespace

bool matches(Ledger& ledger, const void* block, std::size_t size, std::size_t align, const char* action) {
  if (block == nullptr) {
    note_violation(ledger, action, block, size, align);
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
  note_violation(ledger, what, block, size, align);
  return false;
}

}  // namespace host::allocator
