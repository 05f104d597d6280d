#include "algorithms/satisfiability/brenmar/solve_challenge.hpp"

#include <cstdio>

#include "algorithms/satisfiability/brenmar/solution_recording.hpp"
#include "support/fault.hpp"
#include "support/owned_list.hpp"

namespace brenmar {

ErrorHandle solve_challenge(const Challenge* challenge, SolutionCallback solution_callback,
                            const support::Hyperparameters& /*hyperparameters*/) {
  const std::uint64_t num_variables = challenge->num_variables;
  if (num_variables >> 63 != 0) {
    RAISE_FAULT("num_variables %llu is too large for a byte table",
                static_cast<unsigned long long>(num_variables));
  }
  {
    const auto all_false = support::OwnedList<std::uint8_t>::zeroed(num_variables);
    record_solution(solution_callback, all_false);
  }
  return nullptr;
}

void help() {
  std::fputs(BRENMAR_HELP_LINE, stdout);
  std::fflush(stdout);
}

}  // namespace brenmar
