// The metered test library, opened with dlopen: its exports and counters.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

// Points `slot` at the export `name` of a library opened with dlopen; throws,
// naming `what` library lacks it, when there is none.
template <class T>
void find_export(void* library, const char* what, const char* name, T& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string(what) + " lacks " + name);
  slot = reinterpret_cast<T>(symbol);
}

}  // namespace metering_test
