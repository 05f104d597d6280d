// Handing assignments to the host's solution callback.
#pragma once

#include <cstdint>

#include "brenmar/module_abi.h"
#include "support/owned_list.hpp"

namespace algorithms::satisfiability::brenmar {

// Lends `variables` to the callback as a Solution for one invocation.  An
// error the callback returns is released unread: recording never fails.
inline void record_solution(SolutionCallback callback, const support::OwnedList<std::uint8_t>& variables) {
  const Solution solution{variables.boundary()};
  ErrorHandle error = callback.ops->invoke(callback.context, &solution);
  if (error != nullptr) error->ops->release(error);
}

}  // namespace algorithms::satisfiability::brenmar
