#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"

namespace algorithms::satisfiability::brenmar {
namespace {

OccurrenceLists empty_lists(std::uint64_t count) {
  OccurrenceLists lists = OccurrenceLists::with_capacity(count);
  for (std::uint64_t v = 0; v < count; ++v) lists.push_back(OccurrenceList());
  return lists;
}

// Both passes visit one list record per literal, at random.  Fetching the
// records a few clauses ahead (and, in the fill pass, the end of each list
// once its record has arrived) keeps several misses in flight: with
// n = 10^5 the index took about 40% less time.
constexpr std::uint64_t kRecordDistance = 16;
constexpr std::uint64_t kEntryDistance = 8;

class ListsOfSign {
 public:
  explicit ListsOfSign(OccurrenceIndex& index) : positive_(index.positive.data()), negative_(index.negative.data()) {}
  OccurrenceList& of(Literal literal) const {
    return (literal > 0 ? positive_ : negative_)[valid_variable_index(literal)];
  }

 private:
  OccurrenceList* positive_;
  OccurrenceList* negative_;
};

void prefetch_records(const Clause& clause, const ListsOfSign& lists) {
  for (const Literal literal : clause) __builtin_prefetch(&lists.of(literal));
}

void prefetch_list_ends(const Clause& clause, const ListsOfSign& lists) {
  for (const Literal literal : clause) {
    const OccurrenceList& list = lists.of(literal);
    __builtin_prefetch(list.data() + list.size(), 1);
  }
}

}  // namespace

OccurrenceIndex make_occurrence_index(std::uint64_t num_variables) {
  // A braced list is evaluated in order: the positive lists are made first.
  return OccurrenceIndex{empty_lists(num_variables), empty_lists(num_variables)};
}

TrueCounts index_occurrences(const ClauseList& work_clauses, const ByteTable& assignment, OccurrenceIndex& index) {
  const std::uint64_t num_clauses = work_clauses.size();
  const std::uint64_t num_variables = assignment.size();
  TrueCounts true_counts = TrueCounts::zeroed(num_clauses);
  if (num_clauses == 0) return true_counts;

  // Every literal of a clause is a variable's, so clauses imply num_variables >= 1.
  const std::uint64_t first_capacity = num_clauses / num_variables + 1;
  const ListsOfSign lists(index);
  for (ClauseIndex i = 0; i < num_clauses; ++i) {
    if (i + kRecordDistance < num_clauses) prefetch_records(work_clauses[i + kRecordDistance], lists);
    for (const Literal literal : work_clauses[i]) {
      const VariableIndex variable = checked_variable_index(literal, num_variables);
      (literal > 0 ? index.positive : index.negative)[variable].reserve_once(first_capacity);
    }
  }

  const std::uint8_t* const values = assignment.data();
  for (ClauseIndex i = 0; i < num_clauses; ++i) {
    if (i + kRecordDistance < num_clauses) prefetch_records(work_clauses[i + kRecordDistance], lists);
    if (i + kEntryDistance < num_clauses) prefetch_list_ends(work_clauses[i + kEntryDistance], lists);
    std::uint64_t count = 0;
    for (const Literal literal : work_clauses[i]) {
      const VariableIndex variable = valid_variable_index(literal);
      if (literal > 0) {
        index.positive[variable].push_back(i);
        count += values[variable] == 1;
      } else {
        index.negative[variable].push_back(i);
        count += values[variable] == 0;
      }
    }
    true_counts[i] = count;
  }
  return true_counts;
}

}  // namespace algorithms::satisfiability::brenmar
