// brenmar: a break-count stochastic local search for CNF formulas.
#pragma once

#include <cstdint>

#include "brenmar/module_abi.h"
#include "random_streams/chacha12_stream.hpp"
#include "support/hyperparameters.hpp"

namespace algorithms::satisfiability::brenmar {

// Records the all-false assignment, then searches; records a satisfying
// assignment when it finds one.  Always returns success; failures are faults.
// The hyperparameters are accepted and not read.
ErrorHandle solve_challenge(const Challenge* challenge, SolutionCallback solution_callback,
                            const support::Hyperparameters& hyperparameters);

// The value the solver's stream is seeded from: seed bytes 0 to 7, little-endian.
std::uint64_t seed_value(const Challenge& challenge);

// Everything after the all-false recording and the seeding, drawing from
// `stream`: simplify (giving up on an empty clause), draw the starting
// assignment, build the occurrence index and the unsatisfied set, search, and
// record the assignment if it satisfies every clause.
void solve_from_stream(const Challenge& challenge, SolutionCallback solution_callback,
                       random_streams::ChaCha12Stream& stream);

// Writes the solver's one-line help text to standard output.
void help();

}  // namespace algorithms::satisfiability::brenmar
