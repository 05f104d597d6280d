// The test library's window on the calling thread's accumulators.  Built
// without the plugin, like the runtime, so reading them charges and commits
// nothing.  Only the test library has it; the module exposes no such thing.
#include <cstdint>

extern "C" {
// __thread, not thread_local: a plain TLS access, with no wrapper call.
extern __attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread std::int64_t __thread_local_fuel_used;
extern __attribute__((visibility("hidden"),
                      tls_model("initial-exec"))) __thread std::uint64_t __thread_local_runtime_signature;

__attribute__((visibility("default"))) std::int64_t probe_pending_fuel() { return __thread_local_fuel_used; }
__attribute__((visibility("default"))) std::uint64_t probe_pending_signature() {
  return __thread_local_runtime_signature;
}
}
