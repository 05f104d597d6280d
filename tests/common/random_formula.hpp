// Random formulas for tests that need many different challenges.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "host/model/formula.hpp"

namespace tests {

// A random formula over n variables.  Plain: 3-SAT, literals drawn
// independently.  `mixed`: clauses of two to five literals and a unit every
// fiftieth clause.
inline host::Formula random_formula(std::uint64_t n, std::uint64_t clauses, std::uint64_t seed, bool mixed = false) {
  std::mt19937_64 generator(seed);
  host::Formula formula;
  formula.num_variables = n;
  std::vector<std::int32_t> clause;
  for (std::uint64_t c = 0; c < clauses; ++c) {
    clause.clear();
    const std::uint64_t length = !mixed ? 3 : c % 50 == 0 ? 1 : 2 + generator() % 4;
    for (std::uint64_t k = 0; k < length; ++k) {
      const auto variable = static_cast<std::int32_t>(1 + generator() % n);
      clause.push_back(generator() % 2 != 0 ? variable : -variable);
    }
    formula.add_clause(clause);
  }
  return formula;
}

}  // namespace tests
