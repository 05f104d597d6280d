// The unsatisfied set: the clauses whose true count is 0, in repair order,
// with each member's position.
//
// The positions live in an array of one slot per clause rather than in a map
// keyed by clause index: lookups are a single load, and nothing about a run
// (its fuel, signature or memory) depends on hashing.  A slot is meaningful
// only while its clause is a member.
#pragma once

#include <cstdint>

#include "algorithms/satisfiability/brenmar/clause_lists.hpp"

namespace algorithms::satisfiability::brenmar {

class UnsatSet {
 public:
  // Room for every clause: the member list is created before the slots.
  explicit UnsatSet(std::uint64_t num_clauses)
      : members_(support::OwnedList<ClauseIndex>::with_capacity(num_clauses)),
        slots_(support::OwnedList<std::uint64_t>::zeroed(num_clauses)) {}

  // Adds, in ascending order, every clause whose true count is 0.
  void collect(const TrueCounts& true_counts) {
    for (ClauseIndex i = 0; i < true_counts.size(); ++i) {
      if (true_counts[i] == 0) add(i);
    }
  }

  bool empty() const { return members_.empty(); }
  std::uint64_t size() const { return members_.size(); }
  // The clause to repair next.
  ClauseIndex first() const { return members_[0]; }
  ClauseIndex operator[](std::uint64_t position) const { return members_[position]; }
  std::uint64_t slot_of(ClauseIndex clause) const { return slots_[clause]; }

  // Appends `clause`, which must not be a member.
  void add(ClauseIndex clause) {
    slots_[clause] = members_.size();
    members_.push_back(clause);  // never grows: there is room for every clause
  }

  // Removes `clause`, which must be a member: the last member takes its place.
  void remove(ClauseIndex clause) {
    const std::uint64_t slot = slots_[clause];
    const ClauseIndex last = members_.pop_back();
    if (slot < members_.size()) {
      members_[slot] = last;
      slots_[last] = slot;
    }
  }

 private:
  support::OwnedList<ClauseIndex> members_;
  support::OwnedList<std::uint64_t> slots_;
};

}  // namespace algorithms::satisfiability::brenmar
