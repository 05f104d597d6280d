// The search loop is the solver's hot path, and this file keeps all of it in
// one function: choosing and flipping are inlined into the loop, so a flip
// makes no call that returns (in the metered module every return commits the
// thread's charges, two atomic operations) besides the allocation of its
// candidate list and the stream's refill, once per 64 words.
//
// Per flip the loop touches only what the flip needs: the chosen clause's
// literals, the occurrence lists it scans, the true counts behind them and
// the unsatisfied set.  It never reads the assignment (every literal of an
// unsatisfied clause is false, so each literal's sign says which value its
// variable has) and only writes the flipped variable's byte.
#include "algorithms/satisfiability/brenmar/local_search.hpp"

#include "algorithms/satisfiability/brenmar/fair_coin.hpp"
#include "algorithms/satisfiability/brenmar/uniform_index.hpp"

#define BRENMAR_HOT inline __attribute__((always_inline))
#define BRENMAR_LAMBDA_HOT __attribute__((always_inline))

namespace algorithms::satisfiability::brenmar {
namespace {

using random_streams::ChaCha12Stream;

// SearchState's containers as plain pointers and a size, taken once before
// the loop: the inlined hot path then indexes arrays directly instead of
// reaching through each container on every access, and the compiler can keep
// the pointers, and the unsatisfied set's size, in registers across a flip.
struct HotState {
  const Clause* clauses;
  std::uint64_t num_clauses;
  const OccurrenceList* positive;
  const OccurrenceList* negative;
  std::uint64_t* true_counts;
  std::uint8_t* assignment;
  UnsatMembers unsat;
};

// For a false literal: the occurrence list of the sign its variable now
// makes true (the clauses a flip would take a true literal from), and the
// list of the literal's own sign (the clauses a flip gives one).
BRENMAR_HOT const OccurrenceList& true_sign_list(const HotState& s, Literal literal) {
  return (literal > 0 ? s.negative : s.positive)[valid_variable_index(literal)];
}
BRENMAR_HOT const OccurrenceList& own_sign_list(const HotState& s, Literal literal) {
  return (literal > 0 ? s.positive : s.negative)[valid_variable_index(literal)];
}

// The walks below visit a list two entries at a time and the odd entry, if
// any, after the pairs: a pair then pays one pointer step, end test and
// branch where two single entries pay two (about two fuel an entry).

// The break count of a false literal's variable: how many clauses of the
// list of the sign it now makes true have that variable as their only true
// literal.  Counting stops once it exceeds `limit` (tested after each pair,
// so it may stop one entry later: any count above the limit is as useless
// as another).
// Each entry adds its test's outcome rather than branching on it: a branch,
// taken for about one entry in four and hard to predict, made the search 5
// to 9% slower a flip at n = 10^3 and 10^4 (for 4% less fuel).
BRENMAR_HOT std::uint64_t break_count(const OccurrenceList& true_sign_list, const std::uint64_t* true_counts,
                                      std::uint64_t limit) {
  const ClauseIndex* at = true_sign_list.data();
  const ClauseIndex* const pairs_end = at + (true_sign_list.size() & ~std::uint64_t{1});
  std::uint64_t count = 0;
  for (; at != pairs_end; at += 2) {
    count += std::uint64_t{true_counts[at[0]] == 1} + std::uint64_t{true_counts[at[1]] == 1};
    if (count > limit) return count;
  }
  if ((true_sign_list.size() & 1) != 0) count += true_counts[*at] == 1;
  return count;
}

// The break count of the clause's first literal, whose limit is the number
// of clauses: a list holds no more, so the count never exceeds it, and the
// loop saves the test (the first list is the only one that is always walked
// to its end).
BRENMAR_HOT std::uint64_t unbounded_break_count(const OccurrenceList& true_sign_list,
                                                const std::uint64_t* true_counts) {
  const ClauseIndex* at = true_sign_list.data();
  const ClauseIndex* const pairs_end = at + (true_sign_list.size() & ~std::uint64_t{1});
  std::uint64_t count = 0;
  for (; at != pairs_end; at += 2) {
    count += std::uint64_t{true_counts[at[0]] == 1} + std::uint64_t{true_counts[at[1]] == 1};
  }
  if ((true_sign_list.size() & 1) != 0) count += true_counts[*at] == 1;
  return count;
}

// How many literals of a clause get their occurrence lists fetched ahead.
constexpr std::uint64_t kLookahead = 8;

// The least-break candidates of a step, in clause order: `positions` has
// room for one entry per literal (the solver's list of least-break
// variables, held as positions since a clause names each variable once).
struct Candidates {
  std::uint64_t* positions;
  std::uint64_t count;
  std::uint64_t min_break;

  BRENMAR_HOT void consider(std::uint64_t position, std::uint64_t break_count) {
    if (break_count < min_break) {
      min_break = break_count;
      positions[0] = position;
      count = 1;
    } else if (break_count == min_break) {
      positions[count++] = position;
    }
  }
};

// The occurrence lists of a clause's literals that a step reads: for the
// first kLookahead literals, the list of the sign each variable would make
// true (its break count) and the list of its own sign (walked if it flips).
// kFixedLength is the clause's length when the caller knows it at compile
// time, 0 otherwise: with a fixed length the loops unroll and the pointers
// stay in registers.  Together with the unbounded first count, the step on
// 3-literal clauses took 705 fuel a flip where the same code with the length
// read at run time took 800 (n = 10^4, 4267 clauses per 1000 variables; before
// the walks went in pairs).
template <std::uint64_t kFixedLength>
struct ClauseLists {
  // Starts fetching the lists.  Each literal's break count sits behind a
  // chain of dependent loads (list record, entries, true counts), and the
  // flip needs the other sign's list of whichever variable wins.  Starting
  // these chains for the first literals together lets their misses overlap
  // instead of queueing, and the step starts them before it allocates its
  // candidate list, so the allocator's work overlaps them too.  Measured
  // over whole 35n-flip searches at 4267 clauses per 1000 variables: without
  // it 0.8 M flips/s at n = 10^6; with the true-sign lists alone 16 to 18%
  // more time a flip at n = 10^4 and 10^5 than with both signs.
  BRENMAR_HOT ClauseLists(const HotState& s, const Clause& clause)
      : literals(clause.data()), length(kFixedLength != 0 ? kFixedLength : clause.size()) {
    for (std::uint64_t k = 0; k < ahead(); ++k) {
      true_sign[k] = &true_sign_list(s, literals[k]);
      own_sign[k] = &own_sign_list(s, literals[k]);
      __builtin_prefetch(true_sign[k]);
      __builtin_prefetch(own_sign[k]);
    }
    for (std::uint64_t k = 0; k < ahead(); ++k) {
      __builtin_prefetch(true_sign[k]->data());
      __builtin_prefetch(own_sign[k]->data());
    }
  }

  std::uint64_t ahead() const { return length < kLookahead ? length : kLookahead; }

  const Literal* literals;
  std::uint64_t length;
  const OccurrenceList* true_sign[kLookahead];
  const OccurrenceList* own_sign[kLookahead];
};

// Chooses the literal of the unsatisfied clause whose variable flips and
// returns its position in the clause.  `candidate_room` has room for one
// entry per literal.
template <std::uint64_t kFixedLength>
BRENMAR_HOT std::uint64_t pick_position(const HotState& s, const ClauseLists<kFixedLength>& lists,
                                        std::uint64_t* candidate_room, ChaCha12Stream& stream) {
  // Every clause has at least two literals.  The first one's count is below
  // the starting minimum (the number of clauses) or equal to it, and either
  // way it becomes the only candidate.
  candidate_room[0] = 0;
  Candidates candidates{candidate_room, 1, unbounded_break_count(*lists.true_sign[0], s.true_counts)};
  for (std::uint64_t k = 1; k < lists.ahead(); ++k) {
    candidates.consider(k, break_count(*lists.true_sign[k], s.true_counts, candidates.min_break));
  }
  for (std::uint64_t k = lists.ahead(); k < lists.length; ++k) {
    candidates.consider(k, break_count(true_sign_list(s, lists.literals[k]), s.true_counts, candidates.min_break));
  }

  if (candidates.min_break == 0) {
    if (candidates.count == 1) return candidates.positions[0];
    return candidates.positions[uniform_index(stream, candidates.count)];
  }
  if (fair_coin(stream)) return uniform_index(stream, lists.length);
  return candidates.positions[uniform_index(stream, candidates.count)];
}

// Calls `visit` on every entry of `list` in order, in pairs as above.
template <class Visit>
BRENMAR_HOT void for_each_entry(const OccurrenceList& list, Visit visit) {
  const ClauseIndex* at = list.data();
  const ClauseIndex* const pairs_end = at + (list.size() & ~std::uint64_t{1});
  for (; at != pairs_end; at += 2) {
    visit(at[0]);
    visit(at[1]);
  }
  if ((list.size() & 1) != 0) visit(*at);
}

// The clauses of `list`, the occurrences of a literal that has just become
// false, lose it as a true literal; a clause left with none joins the
// unsatisfied set.
BRENMAR_HOT void lose_true_literal(HotState& s, const OccurrenceList& list) {
  for_each_entry(list, [&s](ClauseIndex j) BRENMAR_LAMBDA_HOT {
    if (--s.true_counts[j] == 0) s.unsat.add(j);
  });
}

// The clauses of `list` gain a true literal; a clause that had none leaves
// the unsatisfied set.
BRENMAR_HOT void gain_true_literal(HotState& s, const OccurrenceList& list) {
  for_each_entry(list, [&s](ClauseIndex j) BRENMAR_LAMBDA_HOT {
    if (s.true_counts[j]++ == 0) s.unsat.remove(j);
  });
}

// Flips the variable of the false `literal`, making it true.  The negative
// list is always walked first, so the order of the set's additions and
// removals, and with it the repair order, is fixed by the flip alone.
BRENMAR_HOT void flip_to_true(HotState& s, Literal literal) {
  const VariableIndex variable = valid_variable_index(literal);
  const OccurrenceList& negative = s.negative[variable];
  const OccurrenceList& positive = s.positive[variable];
  if (literal > 0) {
    lose_true_literal(s, negative);
    gain_true_literal(s, positive);
  } else {
    gain_true_literal(s, negative);
    lose_true_literal(s, positive);
  }
  s.assignment[variable] = literal > 0 ? 1 : 0;
  // The clause to repair next: start fetching its literals now rather than
  // at the top of the next step (reading its record to find them; about 2%
  // less time a flip at n = 10^4 than fetching the record alone, for one
  // fuel more).
  if (!s.unsat.empty()) __builtin_prefetch(s.clauses[s.unsat.first()].data());
}

// One step on the unsatisfied clause `clause`: choose a variable and flip it.
template <std::uint64_t kFixedLength>
BRENMAR_HOT void repair(HotState& s, const Clause& clause, ChaCha12Stream& stream) {
  const ClauseLists<kFixedLength> lists(s, clause);
  // The list of least-break candidates is made for this step alone, with
  // room for every literal of the clause, and released when it ends.
  auto candidates = support::OwnedList<VariableIndex>::with_capacity(clause.size());
  const std::uint64_t position = pick_position(s, lists, candidates.data(), stream);
  flip_to_true(s, lists.literals[position]);
}

}  // namespace

ByteTable draw_initial_assignment(const ByteTable& forced_true, const ByteTable& forced_false, ChaCha12Stream& stream) {
  const std::uint64_t num_variables = forced_true.size();
  ByteTable assignment = ByteTable::with_capacity(num_variables);
  for (VariableIndex v = 0; v < num_variables; ++v) {
    std::uint8_t value;
    if (forced_true[v] != 0) {
      value = 1;
    } else if (forced_false[v] != 0) {
      value = 0;
    } else {
      value = fair_coin(stream) ? 1 : 0;
    }
    assignment.push_back(value);
  }
  return assignment;
}

SearchOutcome search(SearchState& state, ChaCha12Stream& stream, std::uint64_t flip_limit) {
  HotState s{state.work_clauses.data(),   state.work_clauses.size(), state.index.positive.data(),
             state.index.negative.data(), state.true_counts.data(),  state.assignment.data(),
             state.unsat.members()};
  std::uint64_t flips = 0;
  bool satisfied = false;
  for (;;) {
    if (s.unsat.empty()) {
      satisfied = true;
      break;
    }
    const Clause& clause = s.clauses[s.unsat.first()];
    // Uniform random 3-SAT, the challenge's own kind, has clauses of three
    // literals only, and simplification leaves two or three in most others.
    if (clause.size() == 3) {
      repair<3>(s, clause, stream);
    } else if (clause.size() == 2) {
      repair<2>(s, clause, stream);
    } else {
      repair<0>(s, clause, stream);
    }
    if (++flips == flip_limit) break;
  }
  state.unsat.update(s.unsat);
  return SearchOutcome{satisfied, flips};
}

}  // namespace algorithms::satisfiability::brenmar
