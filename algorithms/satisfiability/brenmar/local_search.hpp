// The break-count local search: the starting assignment, and the loop that
// repairs the first unsatisfied clause one flip at a time.
#pragma once

#include <cstdint>

#include "algorithms/satisfiability/brenmar/clause_lists.hpp"
#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"
#include "algorithms/satisfiability/brenmar/unsat_set.hpp"
#include "random_streams/chacha12_stream.hpp"

namespace algorithms::satisfiability::brenmar {

// One value per variable, in order: 1 when forced true, 0 when forced false,
// otherwise a fair coin (one 64-bit draw; 1 when it shows true).
ByteTable draw_initial_assignment(const ByteTable& forced_true, const ByteTable& forced_false,
                                  random_streams::ChaCha12Stream& stream);

// 35 flips per variable, wrapping at 64 bits, and never fewer than one.
inline std::uint64_t flip_limit_for(std::uint64_t num_variables) {
  const std::uint64_t limit = num_variables * 35;
  return limit == 0 ? 1 : limit;
}

// The structures one search works on, borrowed from the solver.
struct SearchState {
  const ClauseList& work_clauses;
  const OccurrenceIndex& index;
  TrueCounts& true_counts;
  ByteTable& assignment;
  UnsatSet& unsat;
};

struct SearchOutcome {
  bool satisfied = false;   // no clause is unsatisfied under the assignment
  std::uint64_t flips = 0;  // flips made by this call
};

// Repeats: if no clause is unsatisfied, stop satisfied; otherwise choose a
// variable of the first unsatisfied clause by break count (with the fair-coin
// walk when every variable breaks something) and flip it; stop unsatisfied
// once `flip_limit` (>= 1) flips are made, without looking again.  Recording
// the assignment is the caller's.  A later call continues where the last one
// stopped.
SearchOutcome search(SearchState& state, random_streams::ChaCha12Stream& stream, std::uint64_t flip_limit);

}  // namespace algorithms::satisfiability::brenmar
