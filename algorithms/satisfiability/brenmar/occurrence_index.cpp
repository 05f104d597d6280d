#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"

namespace brenmar {
namespace {

OccurrenceLists empty_lists(std::uint64_t count) {
  OccurrenceLists lists = OccurrenceLists::with_capacity(count);
  for (std::uint64_t v = 0; v < count; ++v) lists.push_back(OccurrenceList());
  return lists;
}

}  // namespace

OccurrenceIndex make_occurrence_index(std::uint64_t num_variables) {
  // A braced list is evaluated in order: the positive lists are made first.
  return OccurrenceIndex{empty_lists(num_variables), empty_lists(num_variables)};
}

TrueCounts index_occurrences(const ClauseList& work_clauses, const ByteTable& assignment,
                             OccurrenceIndex& index) {
  const std::uint64_t num_clauses = work_clauses.size();
  const std::uint64_t num_variables = assignment.size();
  TrueCounts true_counts = TrueCounts::zeroed(num_clauses);
  if (num_clauses == 0) return true_counts;

  // Every literal of a clause is a variable's, so clauses imply num_variables >= 1.
  const std::uint64_t first_capacity = num_clauses / num_variables + 1;
  OccurrenceList* const positive = index.positive.data();
  OccurrenceList* const negative = index.negative.data();
  for (const Clause& clause : work_clauses) {
    for (const Literal literal : clause) {
      const VariableIndex variable = checked_variable_index(literal, num_variables);
      (literal > 0 ? positive : negative)[variable].reserve_once(first_capacity);
    }
  }

  const std::uint8_t* const values = assignment.data();
  for (ClauseIndex i = 0; i < num_clauses; ++i) {
    std::uint64_t count = 0;
    for (const Literal literal : work_clauses[i]) {
      const VariableIndex variable = valid_variable_index(literal);
      if (literal > 0) {
        positive[variable].push_back(i);
        count += values[variable] == 1;
      } else {
        negative[variable].push_back(i);
        count += values[variable] == 0;
      }
    }
    true_counts[i] = count;
  }
  return true_counts;
}

}  // namespace brenmar
