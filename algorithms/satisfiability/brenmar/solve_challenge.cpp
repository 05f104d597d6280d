#include "algorithms/satisfiability/brenmar/solve_challenge.hpp"

#include <cstdio>

#include "algorithms/satisfiability/brenmar/clause_lists.hpp"
#include "algorithms/satisfiability/brenmar/local_search.hpp"
#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"
#include "algorithms/satisfiability/brenmar/simplify_clauses.hpp"
#include "algorithms/satisfiability/brenmar/solution_recording.hpp"
#include "algorithms/satisfiability/brenmar/unsat_set.hpp"
#include "support/fault.hpp"

namespace algorithms::satisfiability::brenmar {

std::uint64_t seed_value(const Challenge& challenge) {
  std::uint64_t value = 0;
  // Going from byte 7 down leaves seed[0] lowest: bytes 1, 2 and six zeros give 2 * 256 + 1 = 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | challenge.seed[i];
  return value;
}

void solve_from_stream(const Challenge& challenge, SolutionCallback solution_callback,
                       random_streams::ChaCha12Stream& stream) {
  const std::uint64_t num_variables = challenge.num_variables;

  // Every structure below lives until the call ends, whichever way it ends.
  ByteTable forced_true = ByteTable::zeroed(num_variables);
  ByteTable forced_false = ByteTable::zeroed(num_variables);
  const SimplifiedClauses simplified = simplify_clauses(challenge.clauses, num_variables, forced_true, forced_false);
  if (simplified.unsatisfiable) return;  // nothing drawn, nothing more recorded

  OccurrenceIndex index = make_occurrence_index(num_variables);
  ByteTable assignment = draw_initial_assignment(forced_true, forced_false, stream);
  TrueCounts true_counts = index_occurrences(simplified.work_clauses, assignment, index);
  UnsatSet unsat(simplified.work_clauses.size());
  unsat.collect(true_counts);

  SearchState state{simplified.work_clauses, index, true_counts, assignment, unsat};
  if (search(state, stream, flip_limit_for(num_variables)).satisfied) {
    record_solution(solution_callback, assignment);
  }
}

ErrorHandle solve_challenge(const Challenge* challenge, SolutionCallback solution_callback,
                            const support::Hyperparameters& /*hyperparameters*/) {
  const std::uint64_t num_variables = challenge->num_variables;
  if (num_variables >> 63 != 0) {
    RAISE_FAULT("num_variables %llu is too large for a byte table", static_cast<unsigned long long>(num_variables));
  }
  {
    const auto all_false = support::OwnedList<std::uint8_t>::zeroed(num_variables);
    record_solution(solution_callback, all_false);
  }
  auto stream = random_streams::ChaCha12Stream::from_value(seed_value(*challenge));
  solve_from_stream(*challenge, solution_callback, stream);
  return nullptr;
}

void help() {
  std::fputs(BRENMAR_HELP_LINE, stdout);
  std::fflush(stdout);
}

}  // namespace algorithms::satisfiability::brenmar
