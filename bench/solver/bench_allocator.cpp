// The shared allocator for the solver benchmarks: the module's imports served
// straight from the C library, with no bookkeeping, so the figures are the
// solver's own.
#include <cstdlib>
#include <cstring>

#include "brenmar/module_abi.h"
#include "support/fault.hpp"

namespace {

void* raw(size_t size, size_t align) {
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, align, size) == 0 ? block : nullptr;
}

}  // namespace

extern "C" void* __host_alloc(size_t size, size_t align) { return raw(size, align); }

extern "C" void* __host_alloc_zeroed(size_t size, size_t align) {
  if (align <= alignof(std::max_align_t)) return std::calloc(1, size);
  void* block = raw(size, align);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

extern "C" void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  if (align <= alignof(std::max_align_t)) return std::realloc(ptr, new_size);
  void* block = raw(new_size, align);
  if (block != nullptr) std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  return block;
}

extern "C" void __host_dealloc(void* ptr, size_t /*size*/, size_t /*align*/) { std::free(ptr); }

extern "C" void __host_alloc_error(size_t size, size_t align) {
  RAISE_FAULT("allocation of %zu bytes (alignment %zu) refused", size, align);
}
