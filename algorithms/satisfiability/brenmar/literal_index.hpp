// Literals, variable indices and clause indices as the solver sees them.
//
// A literal is a signed 32-bit integer, +k for variable k and -k for its
// negation, variables numbered from 1.  Inside the solver variable k has the
// index k - 1; counts and clause indices are unsigned 64-bit.
#pragma once

#include <cstdint>

#include "support/fault.hpp"

namespace algorithms::satisfiability::brenmar {

using Literal = std::int32_t;
using VariableIndex = std::uint64_t;
using ClauseIndex = std::uint64_t;

// (|l| - 1) computed in wrapping signed 32-bit arithmetic and widened with its
// sign.  Literal 0 gives -1, which as an unsigned index fails every range test;
// the most negative literal, whose magnitude wraps to itself, gives 2^31 - 1,
// the index its variable would have anyway.
inline std::int64_t raw_variable_index(Literal literal) {
  const auto bits = static_cast<std::uint32_t>(literal);
  const std::uint32_t magnitude = literal < 0 ? 0U - bits : bits;
  return static_cast<std::int32_t>(magnitude - 1U);
}

// The index of a literal's variable, tested against the variable count: a
// literal 0 or one whose magnitude exceeds it is a fault.
inline VariableIndex checked_variable_index(Literal literal, std::uint64_t num_variables) {
  const auto index = static_cast<std::uint64_t>(raw_variable_index(literal));
  if (index >= num_variables) [[unlikely]] {
    RAISE_FAULT("literal %d is outside the variable range 1..%llu", literal,
                static_cast<unsigned long long>(num_variables));
  }
  return index;
}

// The index of a literal already known to be valid (one that simplification
// kept: it was tested when it was examined).
inline VariableIndex valid_variable_index(Literal literal) {
  return static_cast<std::uint64_t>(raw_variable_index(literal));
}

// -l in wrapping 32-bit arithmetic: the most negative literal is its own
// negation.
inline Literal negated(Literal literal) { return static_cast<Literal>(0U - static_cast<std::uint32_t>(literal)); }

}  // namespace algorithms::satisfiability::brenmar
