/*
 * Resolves a fixed set of symbols from the library at METERING_PROBE_PATH into one table, built on
 * the first call to probe_library and then shared by reference. A failed load or lookup throws, so
 * no half-filled table gets out. The handle is not closed, which keeps the stored addresses valid
 * for later callers.
 */
#include "probe_handle.hpp"

#include <dlfcn.h>

#include <stdexcept>

#include "metering/export_names.hpp"

namespace metering_test {
namespace {

template <class T>
void find(void* library, const char* name, T& slot) {
  find_export(library, "the metered test library", name, slot);
}

ProbeLibrary open_probe_library() {
  void* library = dlopen(METERING_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(std::string("cannot load the metered test library: ") + dlerror());
  ProbeLibrary probe{};
  find(library, "probe_leaf", probe.leaf);
  find(library, "probe_idle", probe.idle);
  find(library, "probe_repeat", probe.repeat);
  find(library, "probe_unwind", probe.unwind);
  find(library, "probe_allocate", probe.allocate);
  find(library, "probe_allocate_zeroed", probe.allocate_zeroed);
  find(library, "probe_reallocate", probe.reallocate);
  find(library, "probe_release", probe.release);
  find(library, "probe_pending_fuel", probe.pending_fuel);
  find(library, "probe_pending_signature", probe.pending_signature);
  // From here on the slots hold addresses of counters, not copies, so tests read and set the live
  // values.
  find(library, metering::listed_export("__fuel_remaining"), probe.fuel_remaining);
  find(library, metering::listed_export("__runtime_signature"), probe.runtime_signature);
  find(library, metering::listed_export("__curr_memory_usage"), probe.curr_memory_usage);
  find(library, metering::listed_export("__total_memory_usage"), probe.total_memory_usage);
  find(library, metering::listed_export("__max_memory_usage"), probe.max_memory_usage);
  return probe;
}

}  // namespace

const ProbeLibrary& probe_library() {
  // If the load throws, the static stays uninitialised and the next call tries again.
  static const ProbeLibrary probe = open_probe_library();
  return probe;
}

}  // namespace metering_test
