// brenmar: a break-count stochastic local search for CNF formulas.
#pragma once

#include "brenmar/module_abi.h"
#include "support/hyperparameters.hpp"

namespace brenmar {

// Records the all-false assignment, then searches; records a satisfying
// assignment when it finds one.  Always returns success; failures are faults.
// The hyperparameters are accepted and not read.
ErrorHandle solve_challenge(const Challenge* challenge, SolutionCallback solution_callback,
                            const support::Hyperparameters& hyperparameters);

// Writes the solver's one-line help text to standard output.
void help();

}  // namespace brenmar
