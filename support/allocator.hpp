// The module's one way to memory: thin inline wrappers over the host's shared
// allocator.  They are inline on purpose: each call site of a host allocator
// operation is where the build places the memory accounting, and keeping the
// wrappers out of line would add a metered return (and so a commit) to every
// allocation of the search loop.
//
// Rules kept here for every caller:
//  - a request for zero bytes never reaches the host; it yields a dangling,
//    suitably aligned pointer that nobody dereferences, and releasing it is a no-op;
//  - a refusal (null) goes to the host's allocation-failure handler, which
//    never returns;
//  - element counts are turned into byte sizes only through checked_bytes(),
//    which faults instead of overflowing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brenmar/module_abi.h"

namespace support {

// The address an empty block of the given alignment stands at.
inline void* dangling(std::size_t align) { return reinterpret_cast<void*>(align); }

// Raises the fault of a byte size that does not fit in a signed size.
[[noreturn]] void fault_size_overflow(std::uint64_t count, std::size_t element_size);

// count * element_size in bytes; a fault when it does not fit in a signed
// size.  Inline, with the fault out of line: lists are made inside the search
// loop, and an out-of-line call would add a metered return there.
inline std::size_t checked_bytes(std::uint64_t count, std::size_t element_size) {
  constexpr auto kLimit = static_cast<std::uint64_t>(INT64_MAX);
  if (element_size != 0 && count > kLimit / element_size) [[unlikely]] {
    fault_size_overflow(count, element_size);
  }
  return static_cast<std::size_t>(count * element_size);
}

inline void* allocate(std::size_t size, std::size_t align) {
  if (size == 0) return dangling(align);
  void* block = __host_alloc(size, align);
  if (block == nullptr) __host_alloc_error(size, align);
  return block;
}

inline void* allocate_zeroed(std::size_t size, std::size_t align) {
  if (size == 0) return dangling(align);
  void* block = __host_alloc_zeroed(size, align);
  if (block == nullptr) __host_alloc_error(size, align);
  return block;
}

inline void release(void* block, std::size_t size, std::size_t align) {
  if (size == 0) return;
  __host_dealloc(block, size, align);
}

inline void* reallocate(void* block, std::size_t old_size, std::size_t align, std::size_t new_size) {
  if (old_size == 0) return allocate(new_size, align);
  if (new_size == 0) {
    release(block, old_size, align);
    return dangling(align);
  }
  void* moved = __host_realloc(block, old_size, align, new_size);
  if (moved == nullptr) __host_alloc_error(new_size, align);
  return moved;
}

}  // namespace support
