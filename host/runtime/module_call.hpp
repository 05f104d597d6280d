// One call of a module's entry_point, as the host makes it: lay out the
// challenge, hand over the hyperparameter text in a buffer from the shared
// allocator, store the fuel budget and zero the memory counters, call, record
// every solution the module hands to the callback, then read the counters,
// release the returned error and check the allocator ledger.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/runtime/formula.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

// A budget no normal run reaches.
inline constexpr std::int64_t kDefaultFuelBudget = std::int64_t{1} << 62;

struct CallOptions {
  std::optional<std::string> hyperparameters;  // absent when not given
  std::int64_t fuel_budget = kDefaultFuelBudget;
  bool callback_returns_errors = false;        // every invoke answers with an error object
  // When set, every solution goes here the moment invoke receives it, and not
  // into CallResult::solutions: a call in a child process passes each one to
  // its parent before invoke returns, so that a call ending the process later
  // (fuel exhaustion, a refused allocation, a crash) loses none.
  std::function<void(std::span<const std::uint8_t>)> on_recording;
};

struct CallResult {
  bool ok = false;                  // entry_point returned null
  std::string error_message;        // the returned error's message, when not ok
  std::vector<std::vector<std::uint8_t>> solutions;  // in recording order (empty with on_recording)
  std::int64_t fuel_budget = 0;
  std::int64_t fuel_remaining = 0;
  std::uint64_t runtime_signature = 0;
  std::int64_t curr_memory_usage = 0;
  std::int64_t total_memory_usage = 0;
  std::int64_t max_memory_usage = 0;
  std::uint64_t ledger_violations = 0;
  std::uint64_t leaked_blocks = 0;         // blocks the call left live (the error released first)
  std::uint64_t callback_errors_released = 0;  // error objects from invoke that the module released
  std::uint64_t text_buffer_releases = 0;  // releases of the hyperparameter buffer seen by the ledger
  double seconds = 0;

  std::int64_t fuel_used() const { return fuel_budget - fuel_remaining; }
};

CallResult call_entry_point(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options);

}  // namespace host
