// A small library built the way the module is built: this source through the
// metering plugin, linked with the metering runtime.  Each export is shaped so
// that a test can predict its metering from measurements of other calls.
#include <cstddef>
#include <cstdint>

#include "support/allocator.hpp"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct ProbeFault {
  int depth;
};

[[noreturn]] __attribute__((noinline)) void raise_probe_fault(int depth) { throw ProbeFault{depth}; }

// Each frame charges before it calls deeper; at the bottom the fault unwinds
// through all of them, so none of them returns (and so none commits).
__attribute__((noinline, disable_tail_calls)) std::uint64_t descend(int depth, std::uint64_t trail) {
  if (depth == 0) raise_probe_fault(static_cast<int>(trail & 0xff));
  const std::uint64_t below = descend(depth - 1, trail * 3 + static_cast<std::uint64_t>(depth));
  return below ^ (trail << 1);
}

}  // namespace

// One block of three instructions and one return: a leaf that commits once.
PROBE_EXPORT __attribute__((noinline)) std::uint64_t probe_leaf(std::uint64_t x) {
  return (x * 0x9E3779B97F4A7C15ull) ^ (x >> 17);
}

// Charges nothing: it only returns a constant, and commits with nothing pending.
PROBE_EXPORT __attribute__((noinline)) int probe_idle() { return 7; }

// A loop whose body block runs `count` times; a recurrence that no pass can
// close, not unrolled, so each iteration is exactly one run of the body.
PROBE_EXPORT __attribute__((noinline)) std::uint64_t probe_repeat(std::uint64_t count) {
  std::uint64_t state = 0x243F6A8885A308D3ull;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (std::uint64_t i = 0; i < count; ++i) state = ((state ^ (state >> 7)) * 0x2545F4914F6CDD1Dull) + i;
  return state;
}

// Descends `depth` frames and faults at the bottom; the handler calls the
// host's `observe` (which can read the pending accumulators) and returns -1.
PROBE_EXPORT __attribute__((noinline)) std::int64_t probe_unwind(int depth, void (*observe)()) {
  try {
    return static_cast<std::int64_t>(descend(depth, 1));
  } catch (const ProbeFault&) {
    observe();
    return -1;
  }
}

// The shared allocator's operations through the module's allocation layer
// (the zero-size rule included).  A refusal that the host's failure handler
// turns into an exception comes back as null.
PROBE_EXPORT void* probe_allocate(std::size_t size, std::size_t align) {
  try {
    return support::allocate(size, align);
  } catch (...) {
    return nullptr;
  }
}

PROBE_EXPORT void* probe_allocate_zeroed(std::size_t size, std::size_t align) {
  try {
    return support::allocate_zeroed(size, align);
  } catch (...) {
    return nullptr;
  }
}

PROBE_EXPORT void* probe_reallocate(void* block, std::size_t old_size, std::size_t align, std::size_t new_size) {
  try {
    return support::reallocate(block, old_size, align, new_size);
  } catch (...) {
    return nullptr;
  }
}

PROBE_EXPORT void probe_release(void* block, std::size_t size, std::size_t align) {
  support::release(block, size, align);
}
