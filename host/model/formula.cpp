#include <fmt/core.h>

#include "host/model/formula.hpp"

#include <cstdlib>
#include <cstring>

namespace host {

bool clause_satisfied(std::span<const std::int32_t> clause, std::span<const std::uint8_t> variables) {
  for (const std::int32_t literal : clause) {
    // Widening before negating keeps the lowest int32 defined: it becomes 2147483648, which int32
    // cannot hold.
    const std::uint64_t variable = literal < 0 ? -static_cast<std::int64_t>(literal) : literal;
    if (variable == 0 || variable > variables.size()) continue;
    // Variables count from 1: literal -3 reads variables[2] and is true when that byte is 0.
    if ((variables[variable - 1] != 0) == (literal > 0)) return true;
  }
  return false;
}

std::optional<std::uint64_t> first_unsatisfied_clause(const Formula& formula, std::span<const std::uint8_t> variables) {
  for (std::uint64_t i = 0; i < formula.num_clauses(); ++i) {
    if (!clause_satisfied(formula.clause(i), variables)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> assignment_defect(const Formula& formula, std::span<const std::uint8_t> variables) {
  if (variables.size() != formula.num_variables) {
    return fmt::format("it assigns {} variables, the formula has {}", variables.size(), formula.num_variables);
  }
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i] > 1) {
      return fmt::format("variable {} has the byte {}, not 0 or 1", i + 1, unsigned{variables[i]});
    }
  }
  return std::nullopt;
}

bool satisfies(const Formula& formula, std::span<const std::uint8_t> variables) {
  return !assignment_defect(formula, variables) && !first_unsatisfied_clause(formula, variables);
}

ChallengeLayout::ChallengeLayout(const Formula& formula, const Seed& seed) {
  clause_records_.reserve(formula.num_clauses());
  for (std::uint64_t i = 0; i < formula.num_clauses(); ++i) {
    const auto clause = formula.clause(i);
    // An empty list points at its element alignment and owns nothing.
    void* data =
        clause.empty() ? reinterpret_cast<void*>(alignof(std::int32_t)) : const_cast<std::int32_t*>(clause.data());
    clause_records_.push_back(OwnedList{clause.size(), data, clause.size()});
  }
  void* records = clause_records_.empty() ? reinterpret_cast<void*>(alignof(OwnedList)) : clause_records_.data();
  challenge_.clauses = OwnedList{clause_records_.size(), records, clause_records_.size()};
  std::memcpy(challenge_.seed, seed.data(), seed.size());
  challenge_.num_variables = formula.num_variables;
}

}  // namespace host
