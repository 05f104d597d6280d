// Speed of the solver's phases on generated uniform random 3-SAT instances at
// 4267 clauses per 1000 variables (the satisfiability threshold, where the
// search does not finish): flips per second of the search loop, and preprocessing
// (simplification, occurrence index, starting assignment, unsatisfied set)
// per clause.  The solver's sources are linked directly, unmetered.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "algorithms/satisfiability/brenmar/local_search.hpp"
#include "algorithms/satisfiability/brenmar/occurrence_index.hpp"
#include "algorithms/satisfiability/brenmar/simplify_clauses.hpp"
#include "algorithms/satisfiability/brenmar/solve_challenge.hpp"
#include "algorithms/satisfiability/brenmar/unsat_set.hpp"
#include "challenges/satisfiability/generate_instance.hpp"
#include "random_streams/chacha12_stream.hpp"

namespace {

namespace brenmar = algorithms::satisfiability::brenmar;
using random_streams::ChaCha12Stream;

constexpr std::uint32_t kPermille = 4267;

const challenges::satisfiability::GeneratedChallenge& instance(std::uint64_t num_variables) {
  static std::map<std::uint64_t, std::unique_ptr<challenges::satisfiability::GeneratedChallenge>> cache;
  auto& slot = cache[num_variables];
  if (!slot) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(num_variables * 31 + i);
    slot =
        std::make_unique<challenges::satisfiability::GeneratedChallenge>(challenges::satisfiability::generate_instance(
            seed, challenges::satisfiability::Track{num_variables, kPermille}));
  }
  return *slot;
}

// Every structure of one solver run up to the search, as solve_challenge builds them.
struct PreparedRun {
  explicit PreparedRun(const Challenge& challenge)
      : stream(ChaCha12Stream::from_value(brenmar::seed_value(challenge))),
        forced_true(brenmar::ByteTable::zeroed(challenge.num_variables)),
        forced_false(brenmar::ByteTable::zeroed(challenge.num_variables)),
        simplified(brenmar::simplify_clauses(challenge.clauses, challenge.num_variables, forced_true, forced_false)),
        index(brenmar::make_occurrence_index(challenge.num_variables)),
        assignment(brenmar::draw_initial_assignment(forced_true, forced_false, stream)),
        true_counts(brenmar::index_occurrences(simplified.work_clauses, assignment, index)),
        unsat(simplified.work_clauses.size()),
        state{simplified.work_clauses, index, true_counts, assignment, unsat} {
    unsat.collect(true_counts);
  }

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

// One whole search of 35n flips from the starting assignment, as a run that
// does not solve its instance makes it (preparation not timed).  The flips of
// a whole run are the figure that matters: measured only past the opening,
// or far beyond 35n flips, the search runs on a smaller, hotter working set
// and looks up to twice as fast.
void BM_WholeSearch(benchmark::State& state) {
  const auto num_variables = static_cast<std::uint64_t>(state.range(0));
  const Challenge challenge = instance(num_variables).view();
  std::uint64_t flips = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<PreparedRun>(challenge);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const brenmar::SearchOutcome outcome =
        brenmar::search(run->state, run->stream, brenmar::flip_limit_for(num_variables));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    flips += outcome.flips;
    if (outcome.satisfied) {
      state.SkipWithError("solved: the instance does not measure a whole search");
      return;
    }
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.counters["flips_per_s"] = static_cast<double>(flips) / seconds;
  state.counters["ns_per_flip"] = seconds * 1e9 / static_cast<double>(flips);
}
BENCHMARK(BM_WholeSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Everything between seeding and the search: simplification, the occurrence
// index, the starting assignment and the unsatisfied set.
void BM_Preprocess(benchmark::State& state) {
  const auto num_variables = static_cast<std::uint64_t>(state.range(0));
  const Challenge challenge = instance(num_variables).view();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PreparedRun run(challenge);
    benchmark::DoNotOptimize(run.unsat.size());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double clauses = static_cast<double>(challenge.clauses.length) * static_cast<double>(state.iterations());
  state.counters["ns_per_clause"] = seconds * 1e9 / clauses;
}
BENCHMARK(BM_Preprocess)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
