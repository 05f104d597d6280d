// The solver through the real metered module, loaded by the host runtime:
// how runs end, faults after the first recording, the flip limit, a callback
// that always fails, satisfying recordings on generated and SATLIB
// instances, determinism, agreement with the reference, and the goldens.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "challenges/satisfiability/generate_instance.hpp"
#include "tests/common/formulas.hpp"
#include "tests/solver/module_runs.hpp"
#include "tests/solver/reference_solver.hpp"

namespace tests::solver {
namespace {

using Clauses = std::vector<std::vector<std::int32_t>>;
using Recordings = std::vector<std::vector<std::uint8_t>>;

host::CallResult run_quietly(const host::Formula& formula, const Seed& seed, const host::CallOptions& options = {}) {
  // Fault reports are expected on standard error in some runs; keep them out of the log.
  testing::internal::CaptureStderr();
  host::CallResult result = run_module(formula, seed, options);
  testing::internal::GetCapturedStderr();
  return result;
}

// Nothing leaked.  After a fault the panic error is still held when the
// counters are read, so only a clean return must leave the counter at 0.
void expect_clean(const host::CallResult& result, const std::string& label) {
  EXPECT_EQ(result.ledger_violations, 0U) << label;
  EXPECT_EQ(result.leaked_blocks, 0U) << label;
  if (result.ok) EXPECT_EQ(result.curr_memory_usage, 0) << label;
}

// The module's recordings and memory figures match the reference's.
void expect_matches_reference(const host::Formula& formula, const Seed& seed, const host::CallResult& result,
                              const std::string& label) {
  const ReferenceRun expected = reference_solve(formula, seed);
  EXPECT_EQ(result.ok, !expected.faulted) << label;
  if (!result.ok) EXPECT_EQ(result.error_message, BRENMAR_PANIC_MESSAGE) << label;
  EXPECT_EQ(result.solutions, expected.recordings) << label;
  if (!expected.faulted) {
    EXPECT_EQ(result.total_memory_usage, expected.total_bytes) << label;
    EXPECT_EQ(result.max_memory_usage, expected.peak_bytes) << label;
  }
  expect_clean(result, label);
}

// ---- How a run ends -------------------------------------------------------------

struct EndCase {
  std::string name;
  std::uint64_t num_variables;
  Clauses clauses;
  bool ok;
  std::size_t recordings;
  std::optional<std::string> second;  // the satisfying recording, when fixed by the case
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class RunEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, RecordsWhatTheRunDefines) {
  const EndCase& c = GetParam();
  const host::Formula formula = formula_of(c.num_variables, c.clauses);
  const Seed seed = make_seed(0x5eed);
  const host::CallResult result = run_quietly(formula, seed);
  EXPECT_EQ(result.ok, c.ok);
  ASSERT_EQ(result.solutions.size(), c.recordings);
  EXPECT_EQ(result.solutions[0], std::vector<std::uint8_t>(c.num_variables, 0));
  if (c.recordings == 2) {
    EXPECT_TRUE(is_solution(formula, result.solutions[1]));
    if (c.second) EXPECT_EQ(bit_string(result.solutions[1]), *c.second);
  }
  expect_matches_reference(formula, seed, result, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunEnds,
    testing::Values(
        EndCase{"NoVariablesNoClauses", 0, {}, true, 2, ""}, EndCase{"NoClauses", 5, {}, true, 2, std::nullopt},
        EndCase{"EmptyClause", 3, {{1, 2}, {}}, true, 1, std::nullopt},
        EndCase{"OppositeUnits", 2, {{1}, {-1}}, true, 1, std::nullopt},
        EndCase{"UnitsFixEveryVariable", 3, {{1}, {-2}, {3}, {-1, 2, 3}}, true, 2, "101"},
        EndCase{"OneClauseTwoVariables", 2, {{1, 2}}, true, 2, std::nullopt},
        EndCase{"EveryAssignmentFalsified", 2, {{1, 2}, {1, -2}, {-1, 2}, {-1, -2}}, true, 1, std::nullopt},
        EndCase{"LiteralZeroInFirstClause", 2, {{0, 1}, {1, 2}}, false, 1, std::nullopt},
        EndCase{"LiteralAboveRange", 2, {{3, 1}}, false, 1, std::nullopt},
        EndCase{"NegativeLiteralAboveRange", 2, {{1, 2}, {-3}}, false, 1, std::nullopt},
        EndCase{"InvalidLiteralAfterKeptLiteral", 2, {{-1, 0}}, false, 1, std::nullopt},
        EndCase{"InvalidLiteralBehindSatisfiedLiteral", 2, {{1}, {1, 0, 7}, {-2, 1}}, true, 2, std::nullopt},
        EndCase{"InvalidLiteralBehindTautology", 2, {{2, -2, 9}, {1, 2}}, true, 2, std::nullopt},
        EndCase{"InvalidLiteralInClauseDroppedLaterPass", 3, {{1, 2}, {-3, 1, 0}, {3}}, false, 1, std::nullopt}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// ---- The flip limit -------------------------------------------------------------

// A 3-SAT formula over 35 variables that the search, from its seed,
// satisfies with flip 1225 = 35 * 35, exactly its flip limit (found by
// searching).  A unit clause on one more variable raises the limit by 35
// without changing the search: the forced variable draws nothing and its
// unit is gone after simplification.
TEST(FlipLimit, SatisfyingFlipAtTheLimitIsNotRecorded) {
  Seed seed{};
  const host::Formula formula =
      read_dimacs(std::filesystem::path(BRENMAR_SOURCE_DIR) / "tests/solver/cases/solved-at-flip-limit.cnf", &seed);
  const std::uint64_t limit = 35 * formula.num_variables;

  // The premise: with one flip more allowed, the flip at the limit is the satisfying one.
  ReferenceOptions one_more;
  one_more.flip_limit = limit + 1;
  const ReferenceRun premise = reference_solve(formula, seed, one_more);
  ASSERT_EQ(premise.recordings.size(), 2U);
  ASSERT_EQ(premise.flips, limit);

  const host::CallResult at_limit = run_module(formula, seed);
  EXPECT_TRUE(at_limit.ok);
  EXPECT_EQ(at_limit.solutions.size(), 1U);
  expect_clean(at_limit, "at the limit");

  host::Formula padded = formula;
  padded.num_variables += 1;
  padded.add_clause(std::vector<std::int32_t>{static_cast<std::int32_t>(padded.num_variables)});
  const host::CallResult beyond = run_module(padded, seed);
  ASSERT_EQ(beyond.solutions.size(), 2U);
  EXPECT_TRUE(is_solution(padded, beyond.solutions[1]));
  std::vector<std::uint8_t> unpadded = beyond.solutions[1];
  unpadded.pop_back();
  EXPECT_EQ(unpadded, premise.recordings[1]);
}

// ---- The callback's errors --------------------------------------------------------

TEST(CallbackErrors, ChangeNothing) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 40; ++i) {
    const host::Formula formula = i % 2 == 0 ? random_messy(rng, false) : random_ksat(rng, 30, 120, 3);
    const Seed seed = make_seed(rng());
    const host::CallResult plain = run_module(formula, seed);
    host::CallOptions failing;
    failing.callback_returns_errors = true;
    const host::CallResult refused = run_module(formula, seed, failing);
    EXPECT_TRUE(refused.ok);
    EXPECT_EQ(refused.solutions, plain.solutions);
    EXPECT_EQ(refused.callback_errors_released, refused.solutions.size());
    EXPECT_EQ(refused.total_memory_usage, plain.total_memory_usage);
    expect_clean(refused, "refusing callback");
  }
}

// ---- Recorded solutions satisfy the formula ---------------------------------------------

TEST(SecondRecording, SatisfiesGeneratedInstances) {
  for (const std::uint64_t n : {20ULL, 50ULL, 100ULL, 200ULL}) {
    for (const std::uint32_t permille : {3000U, 4000U, 4267U}) {
      for (std::uint8_t s = 0; s < 4; ++s) {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(static_cast<std::uint8_t>(s * 41 + permille % 7));
        const auto generated =
            challenges::satisfiability::generate_instance(seed, challenges::satisfiability::Track{n, permille});
        const Challenge challenge = generated.view();
        const host::Formula formula = formula_of(challenge);
        const host::CallResult result = host::call_entry_point(metered_module(), challenge, {});
        const std::string label = "n " + std::to_string(n) + " permille " + std::to_string(permille);
        ASSERT_TRUE(result.ok) << label;
        ASSERT_GE(result.solutions.size(), 1U) << label;
        ASSERT_LE(result.solutions.size(), 2U) << label;
        if (result.solutions.size() == 2) EXPECT_TRUE(is_solution(formula, result.solutions[1])) << label;
        Seed plain_seed{};
        std::copy(seed.begin(), seed.end(), plain_seed.begin());
        expect_matches_reference(formula, plain_seed, result, label);
      }
    }
  }
}

// Every SATLIB file of the satisfiable sets present; the unsatisfiable sets
// (uuf*), when present, must never get a second recording.
TEST(SecondRecording, SatisfiesSatlibInstances) {
  const std::filesystem::path satlib = shared_dir() / "data" / "satlib";
  // These two sets must be there; the others are checked when present.
  std::vector<std::filesystem::path> folders = {satlib / "uf20-91", satlib / "uf100-430"};
  std::vector<std::filesystem::path> unsatisfiable;
  for (const auto& entry : std::filesystem::directory_iterator(satlib)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory()) continue;
    if (name.rfind("uuf", 0) == 0) unsatisfiable.push_back(entry.path());
    if (name.rfind("uf", 0) == 0 && name != "uf20-91" && name != "uf100-430") folders.push_back(entry.path());
  }
  for (const auto& folder : folders) {
    for (const auto& file : cnf_files(folder)) {
      const host::Formula formula = read_dimacs(file);
      const Seed seed = make_seed(file.filename().string().size() * 7919);
      const host::CallResult result = run_module(formula, seed);
      ASSERT_TRUE(result.ok) << file;
      if (result.solutions.size() == 2) EXPECT_TRUE(is_solution(formula, result.solutions[1])) << file;
      expect_matches_reference(formula, seed, result, file.string());
    }
  }
  for (const auto& folder : unsatisfiable) {
    for (const auto& file : cnf_files(folder)) {
      const host::CallResult result = run_module(read_dimacs(file), make_seed(1));
      EXPECT_EQ(result.solutions.size(), 1U) << file;
    }
  }
}

// ---- Agreement with the reference on many small formulas -------------------------------------

TEST(ReferenceAgreement, ModuleRecordsWhatTheReferenceRecords) {
  std::mt19937_64 rng(424242);
  for (int i = 0; i < 600; ++i) {
    const host::Formula formula =
        i % 2 == 0 ? random_messy(rng, i % 6 == 0) : random_ksat(rng, 3 + rng() % 40, 10 + rng() % 150, 2 + rng() % 3);
    const Seed seed = make_seed(rng(), static_cast<std::uint8_t>(i));
    expect_matches_reference(formula, seed, run_quietly(formula, seed), "formula " + std::to_string(i));
    if (HasFailure()) return;
  }
}

// ---- Determinism ------------------------------------------------------------------

host::Formula determinism_formula() {
  std::mt19937_64 rng(5);
  return random_ksat(rng, 150, 600, 3);
}

TEST(Determinism, SameChallengeSameRecordingsAndMetering) {
  const host::Formula formula = determinism_formula();
  const host::CallResult first = run_module(formula, make_seed(11));
  const host::CallResult second = run_module(formula, make_seed(11));
  ASSERT_EQ(first.solutions.size(), 2U);
  EXPECT_EQ(second.solutions, first.solutions);
  // The clause positions are an array, not a hashed map: nothing of a run
  // depends on a random key, so the metering repeats too.
  EXPECT_EQ(second.fuel_used(), first.fuel_used());
  EXPECT_EQ(second.runtime_signature, first.runtime_signature);
  EXPECT_EQ(second.total_memory_usage, first.total_memory_usage);
  EXPECT_EQ(second.max_memory_usage, first.max_memory_usage);
}

TEST(Determinism, SeedBytesBeyondTheFirstEightChangeNothing) {
  const host::Formula formula = determinism_formula();
  const host::CallResult base = run_module(formula, make_seed(11, 0));
  for (const std::uint8_t filler : {1, 77, 200}) {
    const host::CallResult other = run_module(formula, make_seed(11, filler));
    EXPECT_EQ(other.solutions, base.solutions);
    EXPECT_EQ(other.fuel_used(), base.fuel_used());
    EXPECT_EQ(other.runtime_signature, base.runtime_signature);
  }
  // The first eight bytes do matter.
  EXPECT_NE(run_module(formula, make_seed(12, 0)).solutions, base.solutions);
}

std::string run_recorder(const std::filesystem::path& cnf) {
  const std::string command = std::string(SOLVER_RECORDER_PATH) + " " + cnf.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed");
  return output;
}

TEST(Determinism, TwoProcessesRecordTheSame) {
  const std::filesystem::path cnf =
      std::filesystem::path(BRENMAR_SOURCE_DIR) / "tests/solver/golden/generated-n200-p4000.cnf";
  const std::string first = run_recorder(cnf);
  const std::string second = run_recorder(cnf);
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find('\n'), std::string::npos);
}

// ---- Goldens ------------------------------------------------------------------

// Each golden is a DIMACS file with its seed in a `c seed` comment and a
// .solutions file beside it: one line of 0s and 1s per recorded solution.
TEST(Golden, RecordingsMatchTheCheckedInSolutions) {
  const std::filesystem::path folder = std::filesystem::path(BRENMAR_SOURCE_DIR) / "tests/solver/golden";
  const std::vector<std::filesystem::path> files = cnf_files(folder);
  for (const auto& cnf : files) {
    Seed seed{};
    const host::Formula formula = read_dimacs(cnf, &seed);
    std::filesystem::path expected_path = cnf;
    expected_path.replace_extension(".solutions");
    std::ifstream expected_file(expected_path);
    ASSERT_TRUE(expected_file) << "missing " << expected_path;
    std::vector<std::string> expected;
    for (std::string line; std::getline(expected_file, line);) {
      if (!line.empty()) expected.push_back(line);
    }
    const host::CallResult result = run_module(formula, seed);
    std::vector<std::string> actual;
    for (const auto& solution : result.solutions) actual.push_back(bit_string(solution));
    EXPECT_EQ(actual, expected) << cnf;
  }
}

}  // namespace
}  // namespace tests::solver
