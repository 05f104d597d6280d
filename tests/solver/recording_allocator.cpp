#include "tests/solver/recording_allocator.hpp"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "brenmar/module_abi.h"
#include "support/fault.hpp"

namespace tests::solver {
namespace {

struct State {
  bool recording = false;
  AllocatorRecord record;
  std::unordered_map<void*, std::size_t> blocks;  // recorded live blocks and their sizes
};

State& state() {
  static State* instance = new State();
  return *instance;
}

void* raw(std::size_t size, std::size_t align) {
  void* block = nullptr;
  // posix_memalign needs an alignment that is a multiple of the pointer size, so a request for
  // alignment 1 is raised to 8 on a 64-bit platform.
  if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size) != 0) return nullptr;
  return block;
}

void note_allocation(void* block, std::size_t size) {
  State& s = state();
  if (size == 0) ++s.record.zero_size_requests;
  s.record.growth_events.push_back(AllocationEvent{AllocationEvent::Kind::allocate, 0, size, s.record.live_bytes});
  s.record.live_bytes += static_cast<std::int64_t>(size);
  ++s.record.live_blocks;
  s.blocks[block] = size;
}

}  // namespace

void start_recording() {
  State& s = state();
  s.recording = true;
  s.record = AllocatorRecord{};
  s.blocks.clear();
}

AllocatorRecord stop_recording() {
  State& s = state();
  s.recording = false;
  return s.record;
}

}  // namespace tests::solver

using tests::solver::state;

extern "C" void* __host_alloc(size_t size, size_t align) {
  void* block = tests::solver::raw(size, align);
  if (state().recording) tests::solver::note_allocation(block, size);
  return block;
}

extern "C" void* __host_alloc_zeroed(size_t size, size_t align) {
  void* block = tests::solver::raw(size, align);
  if (block != nullptr) std::memset(block, 0, size);
  if (state().recording) tests::solver::note_allocation(block, size);
  return block;
}

extern "C" void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  void* block = tests::solver::raw(new_size, align);
  std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  auto& s = state();
  if (s.recording) {
    if (new_size == 0 || old_size == 0) ++s.record.zero_size_requests;
    s.record.growth_events.push_back(tests::solver::AllocationEvent{tests::solver::AllocationEvent::Kind::reallocate,
                                                                    old_size, new_size, s.record.live_bytes});
    s.record.live_bytes += static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
    const auto found = s.blocks.find(ptr);
    if (found == s.blocks.end() || found->second != old_size) {
      ++s.record.mismatched_releases;
    } else {
      s.blocks.erase(found);
    }
    s.blocks[block] = new_size;
  }
  return block;
}

extern "C" void __host_dealloc(void* ptr, size_t size, size_t /*align*/) {
  auto& s = state();
  if (s.recording) {
    if (size == 0) ++s.record.zero_size_requests;
    const auto found = s.blocks.find(ptr);
    // A release lowers the live totals only when both pointer and size match a recorded block; one
    // allocated before recording began counts as mismatched.
    if (found == s.blocks.end() || found->second != size) {
      ++s.record.mismatched_releases;
    } else {
      s.blocks.erase(found);
      s.record.live_bytes -= static_cast<std::int64_t>(size);
      --s.record.live_blocks;
    }
  }
  std::free(ptr);
}

extern "C" void __host_alloc_error(size_t size, size_t align) {
  RAISE_FAULT("allocation of %zu bytes (alignment %zu) refused", size, align);
}
