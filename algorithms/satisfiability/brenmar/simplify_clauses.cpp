#include "algorithms/satisfiability/brenmar/simplify_clauses.hpp"

#include <span>
#include <utility>

namespace algorithms::satisfiability::brenmar {
namespace {

// Whether `value` occurs in [begin, end).  Clauses may be long, so whole
// groups of literals are compared at once; only the answer matters.
bool contains(const Literal* begin, const Literal* end, Literal value) {
  constexpr std::ptrdiff_t kGroup = 8;
  while (end - begin >= kGroup) {
    bool found = false;
    for (std::ptrdiff_t k = 0; k < kGroup; ++k) found |= begin[k] == value;
    if (found) return true;
    begin += kGroup;
  }
  for (; begin != end; ++begin) {
    if (*begin == value) return true;
  }
  return false;
}

// The challenge's clauses, copied in full before the first pass: the outer
// list and every clause with exactly their lengths as capacities.  Neither
// capacity of the challenge is read, and with no clauses no record is.
ClauseList copy_clauses(const ::OwnedList& clauses) {
  ClauseList copy = ClauseList::with_capacity(clauses.length);
  const auto* records = static_cast<const ::OwnedList*>(clauses.data);
  for (std::uint64_t i = 0; i < clauses.length; ++i) {
    const ::OwnedList& record = records[i];
    copy.push_back(Clause::copy_of(
        std::span<const Literal>(static_cast<const Literal*>(record.data), static_cast<std::size_t>(record.length))));
  }
  return copy;
}

enum class PassEnd { unchanged, changed, unsatisfiable };

class Pass {
 public:
  Pass(std::uint64_t num_variables, ByteTable& forced_true, ByteTable& forced_false)
      : num_variables_(num_variables), forced_true_(forced_true.data()), forced_false_(forced_false.data()) {}

  // Scans `input` in order into `output`.  Stops at the first clause that
  // reduces to nothing.
  PassEnd run(const ClauseList& input, ClauseList& output) {
    bool changed = false;
    for (const Clause& clause : input) {
      Clause reduced = Clause::with_capacity(clause.size());
      // A clause of fewer than two literals is never kept as it is.
      if (clause.size() >= 2 && stays_whole(clause)) {
        for (const Literal literal : clause) reduced.push_back(literal);
        output.push_back(std::move(reduced));
        continue;
      }
      if (!reduce(clause, reduced, changed)) {
        changed = true;  // dropped; `reduced` is released here
        continue;
      }
      if (reduced.empty()) return PassEnd::unsatisfiable;
      if (reduced.size() == 1) {
        // A unit: its variable is free (a forced one would have been left
        // out), and the flag holds for every later clause of this pass.
        changed = true;
        const Literal unit = reduced[0];
        (unit > 0 ? forced_true_ : forced_false_)[valid_variable_index(unit)] = 1;
        continue;
      }
      output.push_back(std::move(reduced));
    }
    return changed ? PassEnd::changed : PassEnd::unchanged;
  }

 private:
  // Whether `clause` has only valid literals, no forced variable and no
  // variable twice: then `reduce` would keep every literal, in order, and
  // changes nothing.  Most clauses are of this kind, and this test costs a
  // fraction of reduce's look-aheads (simplification took 65 fuel a flip at
  // n = 10^4 without it).  Any other clause goes through reduce, which
  // decides, and reports a bad literal, exactly as it always does.
  bool stays_whole(const Clause& clause) const {
    const Literal* const literals = clause.data();
    const std::uint64_t length = clause.size();
    std::uint8_t forced_or_repeated = 0;
    for (std::uint64_t k = 0; k < length; ++k) {
      const Literal literal = literals[k];
      const auto variable = static_cast<std::uint64_t>(raw_variable_index(literal));
      if (variable >= num_variables_) return false;
      forced_or_repeated |= forced_true_[variable] | forced_false_[variable];
      // Two literals name one variable when they are equal or opposite.
      for (std::uint64_t i = 0; i < k; ++i) {
        forced_or_repeated |= static_cast<std::uint8_t>((literals[i] == literal) | (literals[i] == negated(literal)));
      }
    }
    return forced_or_repeated == 0;
  }

  // Collects the literals of `clause` that stay into `reduced`; false when the
  // whole clause is dropped (satisfied, or a tautology), in which case the
  // literals after the deciding one are never looked at.
  bool reduce(const Clause& clause, Clause& reduced, bool& changed) {
    const Literal* const literals = clause.data();
    const Literal* const end = literals + clause.size();
    for (const Literal* at = literals; at != end; ++at) {
      const Literal literal = *at;
      const VariableIndex variable = checked_variable_index(literal, num_variables_);
      const bool is_forced_true = forced_true_[variable] != 0;
      const bool is_forced_false = forced_false_[variable] != 0;
      if ((literal >= 1 && is_forced_true) || (literal < 0 && is_forced_false)) return false;
      // The look-aheads search the rest of the scanned clause, not `reduced`.
      if (contains(at + 1, end, negated(literal))) return false;
      if (is_forced_true || is_forced_false) {
        changed = true;  // falsified by its forced variable
        continue;
      }
      if (contains(at + 1, end, literal)) {
        changed = true;  // of a repeated literal only the last occurrence stays
        continue;
      }
      reduced.push_back(literal);
    }
    return true;
  }

  std::uint64_t num_variables_;
  std::uint8_t* forced_true_;
  std::uint8_t* forced_false_;
};

}  // namespace

SimplifiedClauses simplify_clauses(const ::OwnedList& clauses, std::uint64_t num_variables, ByteTable& forced_true,
                                   ByteTable& forced_false) {
  Pass pass(num_variables, forced_true, forced_false);
  ClauseList pass_input = copy_clauses(clauses);
  for (std::uint64_t passes = 1;; ++passes) {
    ClauseList pass_output = ClauseList::with_capacity(pass_input.size());
    switch (pass.run(pass_input, pass_output)) {
      case PassEnd::unsatisfiable:
        return SimplifiedClauses{ClauseList(), ClauseList(), true, passes};
      case PassEnd::unchanged:
        return SimplifiedClauses{std::move(pass_input), std::move(pass_output), false, passes};
      case PassEnd::changed:
        // The scanned list is released before the next pass creates its output.
        pass_input = std::move(pass_output);
        break;
    }
  }
}

}  // namespace algorithms::satisfiability::brenmar
