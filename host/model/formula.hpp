// A CNF formula as the host holds it: all literals in one array, clause i
// being literals[clause_starts[i] .. clause_starts[i + 1]).  Order of clauses
// and of literals within them is kept exactly as read or generated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"

namespace host {

using Seed = std::array<std::uint8_t, 32>;

struct Formula {
  std::uint64_t num_variables = 0;
  std::vector<std::int32_t> literals;
  std::vector<std::uint64_t> clause_starts{0};

  std::uint64_t num_clauses() const { return clause_starts.size() - 1; }
  std::span<const std::int32_t> clause(std::uint64_t i) const {
    return {literals.data() + clause_starts[i], literals.data() + clause_starts[i + 1]};
  }
  void add_clause(std::span<const std::int32_t> clause_literals) {
    literals.insert(literals.end(), clause_literals.begin(), clause_literals.end());
    clause_starts.push_back(literals.size());
  }
  bool operator==(const Formula&) const = default;
};

// Whether `variables` (one byte per variable, nonzero meaning true) makes a
// literal of `clause` true.  A literal naming no variable of the assignment
// (0, or beyond its size) is true under none.
bool clause_satisfied(std::span<const std::int32_t> clause, std::span<const std::uint8_t> variables);

// The index of the first clause that `variables` leaves unsatisfied, or
// nothing when it satisfies every clause.
std::optional<std::uint64_t> first_unsatisfied_clause(const Formula& formula, std::span<const std::uint8_t> variables);

// Why `variables` is no assignment of the formula: a length other than
// num_variables, or a byte other than 0 and 1 (named with its variable).
// Nothing when it is one.
std::optional<std::string> assignment_defect(const Formula& formula, std::span<const std::uint8_t> variables);

// Whether `variables` is an assignment of the formula (no defect) that
// satisfies every clause.
bool satisfies(const Formula& formula, std::span<const std::uint8_t> variables);

// A Challenge record laid out over a formula, in the boundary's layout.  The
// records point into the formula's literal array, which must outlive it.
class ChallengeLayout {
 public:
  ChallengeLayout(const Formula& formula, const Seed& seed);
  ChallengeLayout(const ChallengeLayout&) = delete;
  ChallengeLayout& operator=(const ChallengeLayout&) = delete;

  const Challenge* challenge() const { return &challenge_; }

 private:
  std::vector<OwnedList> clause_records_;
  Challenge challenge_{};
};

}  // namespace host
