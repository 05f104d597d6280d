// The solver's list types.  All of them are support::OwnedList, so every
// creation and growth goes through the shared allocator with the capacities
// the solver fixes (exact where the final size is known, 4-then-doubling
// beyond a reserve).
#pragma once

#include <cstdint>

#include "algorithms/satisfiability/brenmar/literal_index.hpp"
#include "support/owned_list.hpp"

namespace algorithms::satisfiability::brenmar {

using Clause = support::OwnedList<Literal>;
using ClauseList = support::OwnedList<Clause>;

// Per-variable byte tables: forced flags and assignments (0 or 1).
using ByteTable = support::OwnedList<std::uint8_t>;

// The ascending indices of the clauses in which one variable occurs with one sign.
using OccurrenceList = support::OwnedList<ClauseIndex>;
using OccurrenceLists = support::OwnedList<OccurrenceList>;

// One count per clause: how many of its literals the assignment makes true.
using TrueCounts = support::OwnedList<std::uint64_t>;

}  // namespace algorithms::satisfiability::brenmar
