// A solution callback that keeps a copy of every solution the module hands
// it, for tests that drive entry_point themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "brenmar/module_abi.h"

namespace tests {

using Recordings = std::vector<std::vector<std::uint8_t>>;

inline ErrorHandle record_solution(void* context, const Solution* solution) {
  auto* recordings = static_cast<Recordings*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(solution->variables.data);
  recordings->emplace_back(bytes, bytes + solution->variables.length);
  return nullptr;
}

inline constexpr SolutionCallbackOps kRecorderOps = {
    nullptr, sizeof(Recordings), alignof(Recordings), nullptr, nullptr, record_solution,
};

// The callback recording into `recordings`, which must outlive the call.
inline SolutionCallback recording_callback(Recordings& recordings) { return {&recordings, &kRecorderOps}; }

}  // namespace tests
