// The solver's parts, linked from its static libraries: simplification,
// draws, the uniform index, and agreement with the plain reference
// implementation on recordings, draws and the allocation sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algorithms/satisfiability/brenmar/literal_index.hpp"
#include "algorithms/satisfiability/brenmar/local_search.hpp"
#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"
#include "algorithms/satisfiability/brenmar/simplify_clauses.hpp"
#include "algorithms/satisfiability/brenmar/solve_challenge.hpp"
#include "algorithms/satisfiability/brenmar/uniform_index.hpp"
#include "algorithms/satisfiability/brenmar/unsat_set.hpp"
#include "random_streams/chacha12_stream.hpp"
#include "support/fault.hpp"
#include "tests/common/formulas.hpp"
#include "tests/solver/recording_allocator.hpp"
#include "tests/solver/reference_solver.hpp"

namespace tests::solver {
namespace {

using Clauses = std::vector<std::vector<std::int32_t>>;
namespace brenmar = algorithms::satisfiability::brenmar;
using random_streams::ChaCha12Stream;

struct Recorder {
  std::vector<std::vector<std::uint8_t>> solutions;
};

// Callback behind kRecorderOps: `context` is the Recorder placed beside the table in
// SolutionCallback. The bytes are copied out, so a recording stays readable whatever later becomes
// of the solver's buffer. Each solution must also arrive with capacity equal to length.
ErrorHandle record(void* context, const Solution* solution) {
  const auto* bytes = static_cast<const std::uint8_t*>(solution->variables.data);
  EXPECT_EQ(solution->variables.capacity, solution->variables.length);
  static_cast<Recorder*>(context)->solutions.emplace_back(bytes, bytes + solution->variables.length);
  return nullptr;
}

constexpr SolutionCallbackOps kRecorderOps = {nullptr, sizeof(Recorder), alignof(Recorder), nullptr, nullptr, record};

// Counts the 32-bit words consumed so far. The counter moves on by 4 blocks, or 64 words, per
// refill, and index() is the position in the current buffer: counter 8 with index 3 gives (8 / 4 -
// 1) * 64 + 3 = 67. A counter of 0 means nothing has been generated yet, and without the early
// return 0 / 4 - 1 would wrap around.
std::uint64_t words_taken(const ChaCha12Stream& stream) {
  if (stream.block_counter() == 0) return 0;
  return (stream.block_counter() / 4 - 1) * 64 + stream.index();
}

// Result of fast_solve. `recordings`, `faulted` and `allocations` come from the run through
// solve_challenge; `words_drawn` comes from the second run on a visible stream.
struct FastRun {
  std::vector<std::vector<std::uint8_t>> recordings;
  bool faulted = false;
  std::uint64_t words_drawn = 0;
  AllocatorRecord allocations;
};

// Runs solve_challenge as the module would, recording its allocations, then
// the phases after seeding once more on a stream of our own to count draws.
FastRun fast_solve(const host::Formula& formula, const Seed& seed) {
  FastRun run;
  const host::ChallengeLayout records(formula, seed);
  Recorder recorder;
  const SolutionCallback callback{&recorder, &kRecorderOps};
  // Formulas with out-of-range literals fault; their reports are expected.
  testing::internal::CaptureStderr();
  start_recording();
  try {
    brenmar::solve_challenge(records.challenge(), callback, support::Hyperparameters());
  } catch (const support::Fault&) {
    run.faulted = true;
  }
  run.allocations = stop_recording();
  run.recordings = recorder.solutions;

  auto stream = ChaCha12Stream::from_value(brenmar::seed_value(*records.challenge()));
  Recorder again;
  try {
    brenmar::solve_from_stream(*records.challenge(), SolutionCallback{&again, &kRecorderOps}, stream);
  } catch (const support::Fault&) {}
  testing::internal::GetCapturedStderr();
  run.words_drawn = words_taken(stream);
  return run;
}

// ---- Literal indices ----------------------------------------------------------

TEST(LiteralIndex, WrapsInThirtyTwoBits) {
  EXPECT_EQ(brenmar::raw_variable_index(1), 0);
  EXPECT_EQ(brenmar::raw_variable_index(-7), 6);
  EXPECT_EQ(brenmar::raw_variable_index(0), -1);
  // Negating INT32_MIN wraps back to INT32_MIN, and subtracting 1 then wraps to INT32_MAX.
  EXPECT_EQ(brenmar::raw_variable_index(INT32_MIN), INT32_MAX);
  EXPECT_EQ(brenmar::raw_variable_index(INT32_MAX), INT32_MAX - 1);
  EXPECT_EQ(brenmar::negated(INT32_MIN), INT32_MIN);
  EXPECT_THROW(brenmar::checked_variable_index(0, 5), support::Fault);
  EXPECT_THROW(brenmar::checked_variable_index(6, 5), support::Fault);
  EXPECT_THROW(brenmar::checked_variable_index(-6, 5), support::Fault);
  EXPECT_EQ(brenmar::checked_variable_index(-5, 5), 4U);
  // INT32_MIN maps to index 2^31 - 1, which is in range only with at least 2^31 variables. The
  // shifts here give 2^30, so it faults; the next line passes exactly 2^31, so it is accepted.
  EXPECT_THROW(brenmar::checked_variable_index(INT32_MIN, std::uint64_t{1} << 31 >> 1), support::Fault);
  EXPECT_EQ(brenmar::checked_variable_index(INT32_MIN, std::uint64_t{1} << 31), std::uint64_t{INT32_MAX});
}

// ---- Simplification -----------------------------------------------------------

struct SimplificationCase {
  // Also used as the test's name suffix, so it must be unique in the suite and made of letters,
  // digits and underscores.
  std::string name;
  std::uint64_t num_variables;
  Clauses clauses;
  bool unsatisfiable;
  Clauses work_clauses;
  std::vector<std::uint8_t> forced_true;
  std::vector<std::uint8_t> forced_false;
  // Counts the last pass too, the one that finds nothing to change, so even an empty formula takes
  // 1. In LaterUnitSatisfiesEarlierClause, pass 1 keeps {1, 2} and then forces variable 1, pass 2
  // drops {1, 2}, and pass 3 changes nothing.
  std::uint64_t passes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a raw
// byte dump.
void PrintTo(const SimplificationCase& c, std::ostream* out) { *out << c.name; }

class Simplification : public testing::TestWithParam<SimplificationCase> {};

std::vector<std::uint8_t> to_vector(const brenmar::ByteTable& table) { return {table.begin(), table.end()}; }

TEST_P(Simplification, GivesWorkClausesForcedFlagsAndPasses) {
  const SimplificationCase& c = GetParam();
  const host::Formula formula = formula_of(c.num_variables, c.clauses);
  const host::ChallengeLayout records(formula, Seed{});
  // simplify_clauses reports forced variables through these two tables, indexed by variable from
  // 0; they start zeroed so that a set flag can only come from the call.
  auto forced_true = brenmar::ByteTable::zeroed(c.num_variables);
  auto forced_false = brenmar::ByteTable::zeroed(c.num_variables);
  const auto result =
      brenmar::simplify_clauses(records.challenge()->clauses, c.num_variables, forced_true, forced_false);
  EXPECT_EQ(result.unsatisfiable, c.unsatisfiable);
  // Only the verdict is compared for an unsatisfiable formula. The empty lists and the 0 passes in
  // those cases are fillers that are not checked.
  if (c.unsatisfiable) return;
  Clauses work;
  for (const auto& clause : result.work_clauses) work.emplace_back(clause.begin(), clause.end());
  EXPECT_EQ(work, c.work_clauses);
  EXPECT_EQ(to_vector(forced_true), c.forced_true);
  EXPECT_EQ(to_vector(forced_false), c.forced_false);
  EXPECT_EQ(result.passes, c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Simplification,
    testing::Values(
        SimplificationCase{"NoClauses", 2, {}, false, {}, {0, 0}, {0, 0}, 1},
        SimplificationCase{"OppositeUnits", 1, {{1}, {-1}}, true, {}, {}, {}, 0},
        SimplificationCase{"LaterUnitSatisfiesEarlierClause", 2, {{1, 2}, {1}}, false, {}, {1, 0}, {0, 0}, 3},
        SimplificationCase{"RepeatKeepsLastOccurrenceFirst", 2, {{1, 1, 2}}, false, {{1, 2}}, {0, 0}, {0, 0}, 2},
        SimplificationCase{"RepeatKeepsLastOccurrenceLast", 2, {{1, 2, 1}}, false, {{2, 1}}, {0, 0}, {0, 0}, 2},
        SimplificationCase{"TautologyAtFront", 2, {{1, -1, 2}, {1, 2}}, false, {{1, 2}}, {0, 0}, {0, 0}, 2},
        SimplificationCase{"TautologyAtBack", 3, {{3, 1, -1}, {2, 3}}, false, {{2, 3}}, {0, 0, 0}, {0, 0, 0}, 2},
        SimplificationCase{"UnitForcedSameWay", 1, {{-1}, {-1}}, false, {}, {0}, {1}, 2},
        SimplificationCase{"UnitForcedOtherWayIsEmpty", 2, {{2}, {1, 2}, {-2}}, true, {}, {}, {}, 0},
        SimplificationCase{"FalsifiedLiteralLeavesUnit", 2, {{1}, {-1, 2}}, false, {}, {1, 1}, {0, 0}, 2},
        SimplificationCase{
            "PropagatesAcrossPasses", 3, {{-1, 2}, {1}, {-2, 3}, {-3, 1, 2}}, false, {}, {1, 1, 1}, {0, 0, 0}, 3},
        SimplificationCase{"AllFalsifiedIsEmpty", 2, {{1}, {2}, {-1, -2}}, true, {}, {}, {}, 0},
        SimplificationCase{"RepeatedUnitBecomesForced", 2, {{2, 2}, {-2, 1, -1}}, false, {}, {0, 1}, {0, 0}, 2},
        SimplificationCase{"EmptyClauseInChallenge", 2, {{1, 2}, {}}, true, {}, {}, {}, 0}),
    [](const testing::TestParamInfo<SimplificationCase>& info) { return info.param.name; });

// ---- Random draws --------------------------------------------------------------

TEST(UniformIndex, ZoneComesFromTheShift) {
  // For each k, the index and the words taken follow from the stream's words:
  // accept x when the low half of x * k is at most (k << clz(k)) - 1.
  for (const std::uint64_t k : {1ULL, 2ULL, 3ULL, 5ULL, 6ULL, 7ULL, 1000ULL, 0x80000001ULL, 0xFFFFFFFFULL}) {
    auto stream = ChaCha12Stream::from_value(k * 977);
    // A copy of the untouched stream: the expected result is worked out on it while the original
    // stays at word 0 for uniform_index.
    auto words = stream;
    const auto r = static_cast<std::uint32_t>(k);
    // Shifts k until its top bit is set, then subtracts 1. For k = 3 that is 0xC0000000 - 1 =
    // 0xBFFFFFFF. The loop would not end for k = 0, so 0 must stay out of the list above.
    std::uint32_t zone = r;
    while ((zone & 0x80000000U) == 0) zone <<= 1;
    zone -= 1;
    std::uint64_t expected = 0;
    std::uint64_t taken = 0;
    for (;;) {
      const std::uint64_t product = std::uint64_t{words.next32()} * r;
      ++taken;
      // The low half of the product decides acceptance and the high half is the index, which is
      // below k because x is below 2^32. A rejected word still counts as taken.
      if (static_cast<std::uint32_t>(product) <= zone) {
        expected = product >> 32;
        break;
      }
    }
    EXPECT_EQ(brenmar::uniform_index(stream, k), expected) << "k = " << k;
    EXPECT_EQ(words_taken(stream), taken) << "k = " << k;
  }
}

TEST(UniformIndex, BelowOneStillDraws) {
  // Only words below 2^31 are accepted for k = 1; the index is always 0.
  auto stream = ChaCha12Stream::from_value(5);
  // Stays on one stream. Each call takes at least one word, so 200 calls run past several 64-word
  // buffers and check the count across refills as well.
  for (int i = 0; i < 200; ++i) {
    auto words = stream;
    std::uint64_t taken = 1;
    while (words.next32() >= 0x80000000U) ++taken;
    const std::uint64_t before = words_taken(stream);
    EXPECT_EQ(brenmar::uniform_index(stream, 1), 0U);
    EXPECT_EQ(words_taken(stream) - before, taken);
  }
}

struct DrawCase {
  std::string name;
  std::uint64_t num_variables;
  Clauses clauses;
  // Two words go to each variable that simplification leaves free: three free variables take 6,
  // and four variables with two forced take 4. A formula found unsatisfiable by simplification
  // takes none.
  std::uint64_t words;
  // Two recordings when the run gets past simplification, one when simplification already finds
  // the formula unsatisfiable.
  std::size_t recordings;
};

void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

class Draws : public testing::TestWithParam<DrawCase> {};

TEST_P(Draws, TakeExactlyTheWordsTheRunNeeds) {
  const DrawCase& c = GetParam();
  const FastRun run = fast_solve(formula_of(c.num_variables, c.clauses), make_seed(42));
  EXPECT_FALSE(run.faulted);
  EXPECT_EQ(run.words_drawn, c.words);
  EXPECT_EQ(run.recordings.size(), c.recordings);
}

INSTANTIATE_TEST_SUITE_P(Cases, Draws,
                         testing::Values(DrawCase{"NoClausesThreeVariables", 3, {}, 6, 2},
                                         DrawCase{"NoVariables", 0, {}, 0, 2},
                                         DrawCase{"UnsatisfiableBySimplification", 3, {{1, 2}, {3}, {-3}}, 0, 1},
                                         DrawCase{"EmptyClause", 3, {{}}, 0, 1},
                                         DrawCase{"UnitsFixEveryVariable", 3, {{1}, {-2}, {3}, {-1, 2, 3}}, 0, 2},
                                         DrawCase{"ForcedVariablesTakeNoDraw", 4, {{2}, {-4}}, 4, 2}),
                         [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// ---- Agreement with the reference ---------------------------------------------------

void expect_agreement(const host::Formula& formula, const Seed& seed, const std::string& label) {
  const ReferenceRun expected = reference_solve(formula, seed);
  const FastRun actual = fast_solve(formula, seed);
  ASSERT_EQ(actual.faulted, expected.faulted) << label;
  ASSERT_EQ(actual.recordings, expected.recordings) << label;
  ASSERT_EQ(actual.words_drawn, expected.words_drawn) << label;
  // Every allocation and growth, in order, with the bytes held before it.
  ASSERT_EQ(actual.allocations.growth_events.size(), expected.growth_events.size()) << label;
  for (std::size_t i = 0; i < expected.growth_events.size(); ++i) {
    const AllocationEvent& a = actual.allocations.growth_events[i];
    const AllocationEvent& e = expected.growth_events[i];
    ASSERT_TRUE(a == e) << label << ": event " << i << ": kind " << static_cast<int>(a.kind) << " old " << a.old_bytes
                        << " new " << a.new_bytes << " held " << a.live_before << ", expected kind "
                        << static_cast<int>(e.kind) << " old " << e.old_bytes << " new " << e.new_bytes << " held "
                        << e.live_before;
  }
  // Whatever the end, nothing stays allocated and no size is ever zero or mismatched.
  EXPECT_EQ(actual.allocations.live_bytes, 0) << label;
  EXPECT_EQ(actual.allocations.live_blocks, 0U) << label;
  EXPECT_EQ(actual.allocations.mismatched_releases, 0U) << label;
  EXPECT_EQ(actual.allocations.zero_size_requests, 0U) << label;
  if (!expected.faulted) EXPECT_EQ(expected.final_bytes, 0) << label;
}

TEST(ReferenceAgreement, MessyFormulas) {
  // Units, repeats, tautologies, empty clauses and out-of-range literals.
  std::mt19937_64 rng(20240501);
  for (int i = 0; i < 3000; ++i) {
    // Every third formula may hold out-of-range literals, so the other two thirds cannot fault for
    // that reason.
    const host::Formula formula = random_messy(rng, /*allow_invalid=*/i % 3 == 0);
    expect_agreement(formula, make_seed(rng(), static_cast<std::uint8_t>(i)), "messy " + std::to_string(i));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ReferenceAgreement, RandomThreeSat) {
  // Long searches (some solved, some not), with occurrence lists that grow
  // beyond their reserve.
  std::mt19937_64 rng(77);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t n = 3 + rng() % 60;
    // Clauses per variable range from 3.000 to 5.499 in integer arithmetic: n = 10 with a
    // remainder of 1260 gives 10 * 4260 / 1000 = 42 clauses.
    const std::uint64_t m = n * (3000 + rng() % 2500) / 1000;
    const host::Formula formula = random_ksat(rng, n, m, 3);
    expect_agreement(formula, make_seed(rng()), "3-sat " + std::to_string(i));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ReferenceAgreement, MixedClauseLengths) {
  std::mt19937_64 rng(31337);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t n = 4 + rng() % 40;
    Clauses clauses;
    for (const std::uint32_t length : {2U, 3U, 4U, 7U}) {
      // Gives n/2 clauses of length 2 and n * length / 2 of the others, rounded down: for n = 10
      // that is 5, 15, 20 and 35.
      const Clauses part = clauses_of(random_ksat(rng, n, n * (length == 2 ? 1 : length) / 2, length));
      clauses.insert(clauses.end(), part.begin(), part.end());
    }
    // Without the shuffle the clauses would stand grouped by length, shortest first.
    std::shuffle(clauses.begin(), clauses.end(), rng);
    expect_agreement(formula_of(n, clauses), make_seed(rng()), "mixed " + std::to_string(i));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ReferenceAgreement, ClausesLongerThanTheLookahead) {
  // The search fetches the lists of a clause's first eight literals ahead
  // and reaches the others on the way; these clauses have both kinds.
  std::mt19937_64 rng(4711);
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t n = 24 + rng() % 40;
    Clauses clauses = clauses_of(random_ksat(rng, n, n * 2, 3));
    for (const std::uint32_t length : {9U, 12U, 20U}) {
      const Clauses part = clauses_of(random_ksat(rng, n, n / 2, length));
      clauses.insert(clauses.end(), part.begin(), part.end());
    }
    std::shuffle(clauses.begin(), clauses.end(), rng);
    expect_agreement(formula_of(n, clauses), make_seed(rng()), "long " + std::to_string(i));
    if (testing::Test::HasFatalFailure()) return;
  }
}

// ---- A search continued ----------------------------------------------------------

// Everything one search works on, prepared as the solver prepares it.
struct Searcher {
  Searcher(const host::Formula& formula, const Seed& seed)
      : layout(formula, seed),
        stream(ChaCha12Stream::from_value(brenmar::seed_value(*layout.challenge()))),
        forced_true(brenmar::ByteTable::zeroed(formula.num_variables)),
        forced_false(brenmar::ByteTable::zeroed(formula.num_variables)),
        simplified(
            brenmar::simplify_clauses(layout.challenge()->clauses, formula.num_variables, forced_true, forced_false)),
        index(brenmar::make_occurrence_index(formula.num_variables)),
        assignment(brenmar::draw_initial_assignment(forced_true, forced_false, stream)),
        true_counts(brenmar::index_occurrences(simplified.work_clauses, assignment, index)),
        unsat(simplified.work_clauses.size()),
        state{simplified.work_clauses, index, true_counts, assignment, unsat} {
    unsat.collect(true_counts);
  }

  std::vector<std::uint64_t> unsatisfied() const {
    std::vector<std::uint64_t> members;
    for (std::uint64_t p = 0; p < unsat.size(); ++p) members.push_back(unsat[p]);
    return members;
  }

  host::ChallengeLayout layout;
  ChaCha12Stream stream;
  brenmar::ByteTable forced_true;
  brenmar::ByteTable forced_false;
  brenmar::SimplifiedClauses simplified;
  brenmar::OccurrenceIndex index;
  brenmar::ByteTable assignment;
  brenmar::TrueCounts true_counts;
  brenmar::UnsatSet unsat;
  brenmar::SearchState state;
};

TEST(Search, ContinuedByASecondCallMakesTheFlipsOfOneCall) {
  // The loop keeps the unsatisfied set's size apart from the set while it
  // runs; a second call must find the set where the first one left it.
  std::mt19937_64 rng(99);
  const host::Formula formula = random_ksat(rng, 200, 853, 3);
  const Seed seed = make_seed(rng());
  start_recording();
  {
    Searcher whole(formula, seed);
    Searcher halves(formula, seed);
    const brenmar::SearchOutcome once = brenmar::search(whole.state, whole.stream, 2000);
    const brenmar::SearchOutcome first = brenmar::search(halves.state, halves.stream, 700);
    const brenmar::SearchOutcome second = brenmar::search(halves.state, halves.stream, 1300);
    ASSERT_FALSE(once.satisfied);  // the instance is hard enough to make every flip
    EXPECT_EQ(first.flips + second.flips, once.flips);
    EXPECT_EQ(second.satisfied, once.satisfied);
    EXPECT_TRUE(std::equal(halves.assignment.begin(), halves.assignment.end(), whole.assignment.begin()));
    EXPECT_TRUE(std::equal(halves.true_counts.begin(), halves.true_counts.end(), whole.true_counts.begin()));
    EXPECT_EQ(halves.unsatisfied(), whole.unsatisfied());
    for (std::uint64_t p = 0; p < halves.unsat.size(); ++p) EXPECT_EQ(halves.unsat.slot_of(halves.unsat[p]), p);
    EXPECT_EQ(words_taken(halves.stream), words_taken(whole.stream));
  }
  const AllocatorRecord allocations = stop_recording();
  EXPECT_EQ(allocations.live_blocks, 0U);
  EXPECT_EQ(allocations.mismatched_releases, 0U);
}

}  // namespace
}  // namespace tests::solver
