// A call that ends its process after recording solutions (fuel exhaustion,
// a refused allocation, a signal) still reports every one of them, through
// the real tool: in solve's report and --solution-out, and in a batch line
// that keeps its outcome yet counts as solved.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenmar/module_abi.h"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

// Solved on its second recording; with a budget one unit short the module
// runs out at a commit after that recording.
const std::string kTrack = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kSeed = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// What a complete run of the file uses.
struct FullRun {
  std::int64_t fuel_used = 0;
  std::int64_t max_memory = 0;
  std::string last_solution;
};

class RecordingsBeforeEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = testing::TempDir() + "recordings_before_end_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/cnf");
    cnf_ = folder_ + "/cnf/solved-second.cnf";
    const auto generated = tests::run_sat_host({"generate", "--seed", kSeed, "--track", kTrack, "-o", cnf_});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
    const auto full = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--json"});
    ASSERT_EQ(full.exit_status, 0) << full.err;
    const json report = json::parse(full.out);
    ASSERT_EQ(report["solutions"].size(), 2u) << full.out;
    ASSERT_TRUE(report["satisfies"].get<bool>());
    full_.fuel_used = report["fuel_used"].get<std::int64_t>();
    full_.max_memory = report["max_memory_usage"].get<std::int64_t>();
    full_.last_solution = report["solutions"][1].get<std::string>();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  static std::string folder_;
  static std::string cnf_;
  static FullRun full_;
};

std::string RecordingsBeforeEnd::folder_;
std::string RecordingsBeforeEnd::cnf_;
FullRun RecordingsBeforeEnd::full_;

TEST_F(RecordingsBeforeEnd, SolveOutOfFuelReportsAndWritesTheSolutionItRecorded) {
  const std::string solution = folder_ + "/out-of-fuel.sol";
  const auto run = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--json", "--fuel",
                                        std::to_string(full_.fuel_used - 1), "--solution-out", solution});
  EXPECT_EQ(run.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["outcome"], "out_of_fuel");
  ASSERT_EQ(report["solutions"].size(), 2u);
  EXPECT_EQ(report["solutions"][0], std::string(20, '0'));
  EXPECT_EQ(report["solutions"][1], full_.last_solution);
  EXPECT_TRUE(report["satisfies"].get<bool>());
  EXPECT_TRUE(report["fuel_used"].is_null()) << "only a returning call reports its counters";

  const auto verify = tests::run_sat_host({"verify", "--cnf", cnf_, "--solution", solution});
  EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;

  // Without --json the output stays the module's signature line; the
  // recordings are named on standard error.
  const auto plain = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--fuel", std::to_string(full_.fuel_used - 1)});
  EXPECT_EQ(plain.out.rfind("\nRuntime signature: ", 0), 0u) << plain.out;
  EXPECT_NE(plain.err.find("2 recorded; the last satisfies every clause"), std::string::npos) << plain.err;
}

struct EndCase {
  std::string name;
  // The tool's command line after `bench --progress none --jobs 1 --out FILE`.
  std::function<std::vector<std::string>(const std::string& cnf_dir, const FullRun&)> arguments;
  std::string outcome;
  std::size_t min_recordings;
  bool solved;
  std::string wrapper = {};  // run the tool under this program (prlimit), when given
};

class RunEndingEarly : public RecordingsBeforeEnd, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEndingEarly, KeepsItsOutcomeAndEveryRecording) {
  const EndCase& c = GetParam();
  const std::string out = folder_ + "/" + c.name + ".jsonl";
  std::vector<std::string> arguments = {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--jobs", "1",
                                        "--out", out};
  const auto extra = c.arguments(folder_ + "/cnf", full_);
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  tests::ToolRun run;
  if (c.wrapper.empty()) {
    run = tests::run_sat_host(arguments);
  } else {
    arguments.insert(arguments.begin(), {"--cpu=1", "--", BRENMAR_SAT_HOST_PATH});
    run = tests::run_program(c.wrapper, arguments);
  }
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  std::ifstream in(out);
  std::string text;
  ASSERT_TRUE(std::getline(in, text)) << "no result line";
  const json line = json::parse(text);
  EXPECT_EQ(line["outcome"], c.outcome) << line["failure"];
  ASSERT_GE(line["solutions"].size(), c.min_recordings) << text.substr(0, 400);
  const std::string first = line["solutions"][0].get<std::string>();
  EXPECT_EQ(first, std::string(first.size(), '0')) << "the all-false assignment comes first";
  EXPECT_EQ(line["solved"].get<bool>(), c.solved);
  EXPECT_EQ(line["satisfies"].get<bool>(), c.solved);

  // The summary counts the run both ways: by how it ended and as solved.
  std::istringstream summary(run.out);
  std::string total;
  for (std::string row; std::getline(summary, row);) {
    if (row.rfind("total: ", 0) == 0) total = row;
  }
  EXPECT_EQ(total, std::string("total: 1 runs, ") + (c.solved ? "1" : "0") + " solved, " +
                       (c.outcome == "out_of_fuel" ? "1" : "0") + " out of fuel, " +
                       (c.outcome == "out_of_fuel" ? "0" : "1") + " failed")
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EndsOfARun, RunEndingEarly,
    testing::Values(
        EndCase{"OutOfFuelAfterSolving",
                [](const std::string& dir, const FullRun& full) {
                  return std::vector<std::string>{"--cnf-dir", dir, "--fuel", std::to_string(full.fuel_used - 1)};
                },
                "out_of_fuel", 2, true},
        EndCase{
            "RefusedAllocationAfterRecording",
            [](const std::string& dir, const FullRun& full) {
              return std::vector<std::string>{"--cnf-dir", dir, "--memory-limit", std::to_string(full.max_memory - 1)};
            },
            "allocation_failure", 1, false},
        // The run's process gets SIGXCPU after a second of CPU, long after
        // its first recording (the search on 100000 variables takes longer).
        EndCase{"SignalAfterRecording",
                [](const std::string&, const FullRun&) {
                  return std::vector<std::string>{"--track", "num_variables=100000,clauses_to_variables_permille=4200"};
                },
                "crashed", 1, false, "/usr/bin/prlimit"}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
