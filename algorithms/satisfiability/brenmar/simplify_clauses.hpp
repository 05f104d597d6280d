// Simplification: repeated passes of unit propagation over a copy of the
// challenge's clauses.
#pragma once

#include <cstdint>

#include "algorithms/satisfiability/brenmar/clause_lists.hpp"
#include "brenmar/module_abi.h"

namespace algorithms::satisfiability::brenmar {

struct SimplifiedClauses {
  // The clause list the last pass scanned.  It is kept, beside the clauses it
  // produced, until the solver returns.
  ClauseList last_pass_input;
  // The simplified clauses; a clause's index is its position.  Every clause
  // has two or more literals, no literal twice, no literal with its negation,
  // and no literal of a forced variable.
  ClauseList work_clauses;
  // An empty clause arose: the formula has no solution.  Both lists are then
  // empty, everything the passes held having been released.
  bool unsatisfiable = false;
  // Passes run, the last one included.
  std::uint64_t passes = 0;
};

// Copies `clauses` (boundary records of literal lists) in full, then runs
// passes until one changes nothing.  A pass drops clauses satisfied by a
// forced variable and tautologies, leaves out literals falsified by a forced
// variable and all but the last occurrence of a repeated literal, and turns a
// clause reduced to one literal into a forced variable, effective at once for
// the clauses after it.  `forced_true` and `forced_false` hold
// `num_variables` zeroed flags on entry.  A literal 0 or beyond
// `num_variables` is a fault when a pass first examines it.
SimplifiedClauses simplify_clauses(const ::OwnedList& clauses, std::uint64_t num_variables, ByteTable& forced_true,
                                   ByteTable& forced_false);

}  // namespace algorithms::satisfiability::brenmar
