// The metering runtime: exported counters, per-thread accumulators, and the
// commit and fuel-check routines that the metering pass calls before every
// return.  None of this code is instrumented, and it has no constructors: the
// counters are constant-initialised data and the accumulators live in
// zero-filled thread-local storage, so loading the module runs nothing.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "brenmar/module_abi.h"

// no_sanitize: an AddressSanitizer build would pad each exported counter with
// a redzone and export it as 32 bytes; the counters keep their 8 bytes in
// every build, so hosts and the export checks see one layout.
#define METERING_EXPORT \
  extern "C" __attribute__((visibility("default"))) __attribute__((used)) __attribute__((no_sanitize("address")))

#define METERING_COUNTER(name, type, load_value) METERING_EXPORT type name = static_cast<type>(load_value);
#include "metering/metering_names.def"

// Initial-exec: a dlopened module has little static TLS space, but two words
// fit, and the per-block step must reach them without calling a resolver.
#define METERING_ACCUMULATOR(name, type) \
  extern "C" __attribute__((visibility("hidden"), tls_model("initial-exec"))) thread_local type name = 0;
#include "metering/metering_names.def"

namespace {

template <class T>
std::atomic_ref<T> shared(T& counter) {
  return std::atomic_ref<T>(counter);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"), noinline)) void __check_fuel(int64_t amount) {
  // The new value comes from this same atomic operation, so the commit that
  // crosses the budget always sees it, whatever other threads do meanwhile.
  const int64_t before = shared(__fuel_remaining).fetch_sub(amount, std::memory_order_relaxed);
  const auto remaining = static_cast<int64_t>(static_cast<uint64_t>(before) - static_cast<uint64_t>(amount));
  if (remaining >= 0) return;
  // A plain read: the value shows every commit made so far by every thread.
  std::printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(__runtime_signature));
  std::exit(BRENMAR_FUEL_EXHAUSTED_STATUS);
}

extern "C" __attribute__((visibility("hidden"))) void __commit_tls() {
  const int64_t fuel = __thread_local_fuel_used;
  if (fuel >= 1) {
    __check_fuel(fuel);
    __thread_local_fuel_used = 0;
  }
  const uint64_t signature = __thread_local_runtime_signature;
  if (signature != 0) {
    shared(__runtime_signature).fetch_xor(signature, std::memory_order_relaxed);
    __thread_local_runtime_signature = 0;
  }
}
