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

// The set's two arrays and its size as plain values.  The search copies one
// into a local for the length of its loop: the size then stays in a register,
// where a size kept in the set's memory would be reloaded after every store
// to the true counts (which, as far as the compiler knows, might overwrite
// it).
struct UnsatMembers {
  ClauseIndex* members;  // room for every clause
  std::uint64_t* slots;  // one per clause
  std::uint64_t size;

  bool empty() const { return size == 0; }
  // The clause to repair next.
  ClauseIndex first() const { return members[0]; }

  // Appends `clause`, which must not be a member.
  void add(ClauseIndex clause) {
    members[size] = clause;
    slots[clause] = size;
    ++size;
  }

  // Removes `clause`, which must be a member: the last member takes its place.
  void remove(ClauseIndex clause) {
    const std::uint64_t slot = slots[clause];
    --size;
    const ClauseIndex last = members[size];
    if (slot < size) {
      members[slot] = last;
      slots[last] = slot;
    }
  }
};

class UnsatSet {
 public:
  // Room for every clause: the member list is created before the slots.
  explicit UnsatSet(std::uint64_t num_clauses)
      : members_(support::OwnedList<ClauseIndex>::with_capacity(num_clauses)),
        slots_(support::OwnedList<std::uint64_t>::zeroed(num_clauses)),
        state_{members_.data(), slots_.data(), 0} {}
  UnsatSet(const UnsatSet&) = delete;
  UnsatSet& operator=(const UnsatSet&) = delete;

  // Adds, in ascending order, every clause whose true count is 0.
  void collect(const TrueCounts& true_counts) {
    for (ClauseIndex i = 0; i < true_counts.size(); ++i) {
      if (true_counts[i] == 0) add(i);
    }
  }

  bool empty() const { return state_.empty(); }
  std::uint64_t size() const { return state_.size; }
  ClauseIndex first() const { return state_.first(); }
  ClauseIndex operator[](std::uint64_t position) const { return state_.members[position]; }
  std::uint64_t slot_of(ClauseIndex clause) const { return state_.slots[clause]; }

  void add(ClauseIndex clause) { state_.add(clause); }
  void remove(ClauseIndex clause) { state_.remove(clause); }

  // The arrays and the size, for a loop that works on a copy of them and
  // hands it back with `update` before anything else looks at the set.
  const UnsatMembers& members() const { return state_; }
  void update(const UnsatMembers& changed) { state_.size = changed.size; }

 private:
  // Storage only: the members are counted in state_.size, and the list's own
  // length stays 0.
  support::OwnedList<ClauseIndex> members_;
  support::OwnedList<std::uint64_t> slots_;
  UnsatMembers state_;
};

}  // namespace algorithms::satisfiability::brenmar
