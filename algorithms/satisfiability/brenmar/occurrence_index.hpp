// The occurrence index: for every variable and sign, the clauses in which the
// variable occurs with that sign, and the true count of every clause.
#pragma once

#include <cstdint>

#include "algorithms/satisfiability/brenmar/clause_lists.hpp"

namespace algorithms::satisfiability::brenmar {

struct OccurrenceIndex {
  // positive[v]: ascending indices of the clauses containing +(v + 1);
  // negative[v]: the same for -(v + 1).
  OccurrenceLists positive;
  OccurrenceLists negative;
};

// `num_variables` lists for each sign, all still without storage.
OccurrenceIndex make_occurrence_index(std::uint64_t num_variables);

// Fills `index` from `work_clauses` and returns the clauses' true counts under
// `assignment`.  The counts are created first; then a reserve pass gives each
// list that some literal needs floor(m / n) + 1 entries the first time it is
// needed (lists nobody needs stay without storage), and a fill pass appends
// the clause indices in ascending order, growing a list by doubling beyond
// its reserve.
TrueCounts index_occurrences(const ClauseList& work_clauses, const ByteTable& assignment, OccurrenceIndex& index);

}  // namespace algorithms::satisfiability::brenmar
