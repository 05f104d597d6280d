// The placement of the steps is invisible: the module, metered with the
// spanning-forest placement, and its per-block twin, built from the same
// sources with one step per block, report the same figures on every run.
// Both go through the real sat-host, each call in a child process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

const std::string kShared = BRENMAR_SHARED_DIR;
const std::string kSatlib = kShared + "/data/satlib/";
const std::string kMessy = std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/messy-n40.cnf";

// Everything a run lets the host observe; timings and the module's own path
// are left out.
const char* const kFigures[] = {"outcome",
                                "result",
                                "error",
                                "solutions",
                                "satisfies",
                                "fuel_used",
                                "fuel_remaining",
                                "runtime_signature",
                                "curr_memory_usage",
                                "total_memory_usage",
                                "max_memory_usage",
                                "ledger_violations",
                                "leaked_blocks",
                                "callback_errors_released",
                                "text_buffer_releases",
                                "exit_status",
                                "term_signal",
                                "failure",
                                "module_stdout"};

struct TwinRun {
  tests::ToolRun tool;
  json report;
};

TwinRun solve(const std::string& module, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"solve", "--module", module, "--json"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  TwinRun run{tests::run_sat_host(all), {}};
  run.report = json::parse(run.tool.out, nullptr, false);
  EXPECT_FALSE(run.report.is_discarded()) << "not one JSON object: " << run.tool.out << run.tool.err;
  return run;
}

// Runs both modules and expects every figure to agree; returns the module's run.
TwinRun expect_twins_agree(const std::vector<std::string>& arguments) {
  const TwinRun placed = solve(BRENMAR_MODULE_PATH, arguments);
  const TwinRun per_block = solve(BRENMAR_PER_BLOCK_MODULE_PATH, arguments);
  EXPECT_EQ(placed.tool.exit_status, per_block.tool.exit_status);
  EXPECT_EQ(placed.tool.err, per_block.tool.err);
  for (const char* figure : kFigures) {
    EXPECT_TRUE(placed.report.contains(figure)) << figure;
    EXPECT_EQ(placed.report.value(figure, json()), per_block.report.value(figure, json())) << figure;
  }
  return placed;
}

// One folder for the program's files, removed when it exits.
std::string temp_path(const std::string& name) {
  static const tests::TempFolder folder("step_placement_test");
  return folder.file(name);
}

// A challenge JSON file of the generator's instance for a seed and a track.
std::string generated_challenge(const std::string& seed, const std::string& track) {
  const std::string path = temp_path(seed.substr(0, 8) + ".json");
  const tests::ToolRun run =
      tests::run_sat_host({"generate", "--seed", seed, "--track", track, "--format", "json", "-o", path});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return path;
}

std::string write_file(const std::string& name, const std::string& content) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

struct TwinCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string expected_outcome;
};

void PrintTo(const TwinCase& c, std::ostream* out) { *out << c.name; }

// Files are named relative to the shared data; a missing one fails the case.
std::vector<TwinCase> twin_cases() {
  const std::string seed_a(64, 'a');
  const std::string seed_b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  return {
      {"Uf20", {"--cnf", kSatlib + "uf20-91/uf20-01.cnf"}, "completed"},
      {"Uf20Seeded", {"--cnf", kSatlib + "uf20-91/uf20-0100.cnf", "--seed", seed_b}, "completed"},
      {"Uf50", {"--cnf", kSatlib + "uf50-218/uf50-01.cnf"}, "completed"},
      {"Uuf50", {"--cnf", kSatlib + "uuf50-218/uuf50-01.cnf"}, "completed"},
      {"Uf100", {"--cnf", kSatlib + "uf100-430/uf100-01.cnf"}, "completed"},
      {"Uuf100", {"--cnf", kSatlib + "uuf100-430/uuf100-01.cnf"}, "completed"},
      {"Uf250", {"--cnf", kSatlib + "uf250-1065/uf250-01.cnf"}, "completed"},
      {"Messy", {"--cnf", kMessy}, "completed"},
      {"MessySeeded", {"--cnf", kMessy, "--seed", seed_a}, "completed"},
      {"Hyperparameters",
       {"--cnf", kSatlib + "uf20-91/uf20-01.cnf", "--hyperparameters",
        R"({"b": [1, -2.5e3, true, null, {"c": "\u00e9\n"}], "a": {"nested": [[], {}]}, "z": "x"})"},
       "completed"},
      {"MalformedHyperparameters",
       {"--cnf", kSatlib + "uf20-91/uf20-01.cnf", "--hyperparameters", "{\"a\": [1,"},
       "completed"},
      {"CallbackErrors", {"--cnf", kSatlib + "uf50-218/uf50-01.cnf", "--callback-errors"}, "completed"},
      {"AllocationFaultUnwinds",
       {"--cnf", kSatlib + "uf50-218/uf50-01.cnf", "--memory-limit", "3000", "--on-alloc-failure", "unwind"},
       "completed"},
  };
}

class PlacementTwins : public testing::TestWithParam<TwinCase> {};

TEST_P(PlacementTwins, AgreeOnEveryFigure) {
  const TwinRun run = expect_twins_agree(GetParam().arguments);
  EXPECT_EQ(run.tool.exit_status, 0) << run.tool.err;
  EXPECT_EQ(run.report.value("outcome", ""), GetParam().expected_outcome);
  EXPECT_GT(run.report.value("fuel_used", std::int64_t{0}), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTwins, testing::ValuesIn(twin_cases()),
                         [](const testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

TEST(PlacementTwinsGenerated, AgreeOnGeneratedChallenges) {
  const std::vector<std::pair<std::string, std::string>> challenges = {
      {std::string(64, '1'), "num_variables=50,clauses_to_variables_permille=3000"},
      {std::string(64, '7'), "num_variables=300,clauses_to_variables_permille=4267"},
      {"f00dfeed" + std::string(56, '0'), "num_variables=1000,clauses_to_variables_permille=4200"},
  };
  for (const auto& [seed, track] : challenges) {
    SCOPED_TRACE(track);
    const std::string path = generated_challenge(seed, track);
    const TwinRun run = expect_twins_agree({"--challenge", path});
    EXPECT_EQ(run.tool.exit_status, 0) << run.tool.err;
    std::filesystem::remove(path);
  }
}

// A literal beyond the variable count is a fault: it unwinds to the boundary
// with charges pending, which the boundary's return commits.
TEST(PlacementTwinsFault, AgreeOnAContainedFault) {
  const std::string path = write_file("fault.cnf", "p cnf 3 2\n1 -2 0\n2 9 0\n");
  const TwinRun run = expect_twins_agree({"--cnf", path, "--allow-invalid-literals"});
  EXPECT_EQ(run.report.value("result", ""), "error");
  std::filesystem::remove(path);
}

// Exhaustion happens at the same commit for every budget: same exit status,
// same printed signature.  Every budget up to 64 units, then a spread up to
// and past the fuel a whole run uses.
std::vector<std::int64_t> budgets(std::int64_t whole_run) {
  std::vector<std::int64_t> chosen;
  for (std::int64_t budget = 0; budget <= 64; ++budget) chosen.push_back(budget);
  for (std::int64_t step = 1; step <= 48; ++step) chosen.push_back(whole_run * step / 49 + step % 7);
  for (std::int64_t offset = -3; offset <= 1; ++offset) chosen.push_back(whole_run + offset);
  return chosen;
}

void expect_same_exhaustion(const std::vector<std::string>& arguments) {
  const TwinRun full = solve(BRENMAR_MODULE_PATH, arguments);
  const std::int64_t whole_run = full.report.value("fuel_used", std::int64_t{0});
  ASSERT_GT(whole_run, 0);
  for (const std::int64_t budget : budgets(whole_run)) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    std::vector<std::string> with_budget = arguments;
    with_budget.insert(with_budget.end(), {"--fuel", std::to_string(budget)});
    const TwinRun run = expect_twins_agree(with_budget);
    // Below the fuel of the whole run every budget runs out.
    if (budget < whole_run) EXPECT_EQ(run.report.value("outcome", ""), "out_of_fuel");
    if (run.report.value("outcome", "") == "out_of_fuel") {
      EXPECT_EQ(run.report.value("exit_status", 0), 87);
      EXPECT_NE(run.report.value("module_stdout", "").find("Runtime signature: "), std::string::npos);
    }
    if (testing::Test::HasFailure()) return;
  }
}

TEST(PlacementTwinsOutOfFuel, ExhaustAtTheSameCommitForEveryBudget) {
  expect_same_exhaustion({"--cnf", kSatlib + "uf20-91/uf20-01.cnf"});
}

TEST(PlacementTwinsOutOfFuel, ExhaustAtTheSameCommitOnMessyFormulaAndFault) {
  expect_same_exhaustion({"--cnf", kMessy, "--hyperparameters", R"({"k": [1, 2, {"x": null}]})"});
  const std::string path = write_file("fault-fuel.cnf", "p cnf 3 2\n1 -2 0\n2 9 0\n");
  expect_same_exhaustion({"--cnf", path, "--allow-invalid-literals"});
  std::filesystem::remove(path);
}

}  // namespace
