// The metered test library, opened with dlopen: its exports and counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace metering_test {

struct ProbeLibrary {
  std::uint64_t (*leaf)(std::uint64_t);
  int (*idle)();
  std::uint64_t (*repeat)(std::uint64_t);
  std::int64_t (*unwind)(int, void (*)());
  void* (*allocate)(std::size_t, std::size_t);
  void* (*allocate_zeroed)(std::size_t, std::size_t);
  void* (*reallocate)(void*, std::size_t, std::size_t, std::size_t);
  void (*release)(void*, std::size_t, std::size_t);
  std::int64_t (*pending_fuel)();
  std::uint64_t (*pending_signature)();
  std::int64_t* fuel_remaining;
  std::uint64_t* runtime_signature;
  std::int64_t* curr_memory_usage;
  std::int64_t* total_memory_usage;
  std::int64_t* max_memory_usage;
};

// Opens the library once per process; fails the calling test loudly when it
// or one of its names is missing.
const ProbeLibrary& probe_library();

}  // namespace metering_test
