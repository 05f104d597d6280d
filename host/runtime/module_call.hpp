// One call of a module's entry_point, as the host makes it: lay out the
// challenge, hand over the hyperparameter text in a buffer from the shared
// allocator, store the fuel budget and zero the memory counters, call, record
// every solution the module hands to the callback, then read the counters,
// release the returned error and check the allocator ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/model/formula.hpp"
#include "host/model/run_result.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

// What the limits count: the module call alone, or the whole run from the
// start of reading its challenge.
enum class LimitScope { call, run };

// "call" or "run".
const char* limit_scope_name(LimitScope scope);

struct CallOptions {
  std::optional<std::string> hyperparameters;  // absent when not given
  std::int64_t fuel_budget = kDefaultFuelBudget;
  bool callback_returns_errors = false;  // every invoke answers with an error object
  // When set, every solution goes here the moment invoke receives it, and not
  // into CallResult::solutions: a call in a child process passes each one to
  // its parent before invoke returns, so that a call ending the process later
  // (fuel exhaustion, a refused allocation, a crash) loses none.
  std::function<void(std::span<const std::uint8_t>)> on_recording;
  // A wall-clock limit for a call in a child process (isolated_call.hpp):
  // when it is up, the child is killed and the run is timed_out.  Calls in
  // the calling process ignore it.
  std::optional<double> time_limit_seconds;
  // Limits of the same child: its CPU time (user + system) and its resident
  // set (VmRSS, sampled every 10 ms).  Reaching one kills the child; the run
  // is timed_out, with the limit named.
  std::optional<double> cpu_limit_seconds;
  std::optional<std::uint64_t> rss_limit_bytes;
  // Where the kernel enforces rss_limit_bytes instead, with a memory cgroup
  // per run below this folder (memory_cgroup.hpp); unset, VmRSS is sampled.
  std::optional<std::string> rss_cgroup_parent;
  // Where the limits count from.  Unset, from the fork (the module call
  // alone); set, from this moment, with the CPU time the calling process
  // spent on the run before the fork (reading and building the challenge).
  std::optional<std::chrono::steady_clock::time_point> limits_since;
  double cpu_seconds_before_call = 0;
  // The scope the caller applies: with run, it sets limits_since when it
  // starts reading the challenge (a batch worker, solve).
  LimitScope limit_scope = LimitScope::call;
};

// The host's own request for the hyperparameter text's buffer was refused
// (by the memory limit, say): the call is not made.
class TextAllocationRefused : public HostError {
 public:
  explicit TextAllocationRefused(std::size_t size);
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
};

CallResult call_entry_point(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options);

}  // namespace host
