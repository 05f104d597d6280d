// The CPUs a batch runs on, through the real tool started under taskset:
// the default --jobs follows the CPUs allowed, --pin gives each worker one
// of them, and asks for more workers than CPUs are refused before anything
// runs.  Every line names the machine, its run's start and its CPU.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/batch/result_files.hpp"

namespace {

using Json = nlohmann::json;

const std::string kTrack = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kTaskset = "/usr/bin/taskset";

class BatchCpusTest : public tests::ResultFilesTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTaskset)) GTEST_SKIP() << kTaskset << " is not installed";
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus_.size() < 2; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus_.push_back(cpu);
    }
    ASSERT_FALSE(cpus_.empty());
    for (const int cpu : cpus_) list_ += (list_.empty() ? "" : ",") + std::to_string(cpu);
  }

  // bench on the CPUs of `list_` alone, as `taskset -c LIST sat-host bench ...`.
  tests::ToolRun bench_on_cpus(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-c", list_, BRENMAR_SAT_HOST_PATH, "bench", "--module", BRENMAR_MODULE_PATH,
                                         "--track", kTrack, "--progress", "none"});
    return tests::run_program(kTaskset, arguments);
  }

  std::vector<int> cpus_;  // up to two CPUs this test may run on
  std::string list_;       // the same, as taskset takes them
};

TEST_F(BatchCpusTest, DefaultJobsAreTheCpusAllowed) {
  const auto run = bench_on_cpus({"--seeds", "4", "--out", path("runs.jsonl")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string expected = std::to_string(cpus_.size()) + " at once (default: the " + std::to_string(cpus_.size()) +
                               " CPU(s) this process may run on";
  if (run.out.find("CPU quota") != std::string::npos) {
    // The tool's own cgroup has a quota below: the header says so, and
    // there are fewer jobs.
    EXPECT_NE(run.out.find("jobs: 1 at once"), std::string::npos) << run.out;
  } else {
    EXPECT_NE(run.out.find("jobs: " + expected), std::string::npos) << run.out;
  }
  EXPECT_NE(run.out.find(", " + std::to_string(cpus_.size()) + " job(s)\n"), std::string::npos) << run.out;
  for (const Json& line : tests::read_result_lines(path("runs.jsonl"))) {
    EXPECT_TRUE(line["cpu"].is_null()) << "not pinned, a run's CPU is not one";
    EXPECT_TRUE(line["run_started_at"].is_string());
    EXPECT_GE(line["run_started_at"].get<std::string>(), line["started_at"].get<std::string>().substr(0, 19));
    EXPECT_TRUE(line["kernel_release"].is_string());
    EXPECT_TRUE(line["memory_total_bytes"].is_number_unsigned());
    EXPECT_TRUE(line.contains("cpu_model"));
  }
}

TEST_F(BatchCpusTest, PinGivesEachWorkerACpuOfItsOwn) {
  const auto run = bench_on_cpus({"--seeds", "8", "--pin", "--out", path("pinned.jsonl")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("each worker pinned to one of CPUs " + list_ + "\n"), std::string::npos) << run.out;
  const std::set<int> allowed(cpus_.begin(), cpus_.end());
  const auto lines = tests::read_result_lines(path("pinned.jsonl"));
  ASSERT_EQ(lines.size(), 8u);
  for (const Json& line : lines) {
    ASSERT_TRUE(line["cpu"].is_number_integer()) << line.dump();
    EXPECT_EQ(allowed.count(line["cpu"].get<int>()), 1u) << line["cpu"];
  }
}

TEST_F(BatchCpusTest, PinRefusesMoreJobsThanCpusBeforeAnythingRuns) {
  const std::string jobs = std::to_string(cpus_.size() + 1);
  const auto run = bench_on_cpus({"--seeds", "2", "--pin", "--jobs", jobs, "--out", path("refused.jsonl")});
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_NE(run.err.find("--pin with --jobs " + jobs + ": this process may run on " + std::to_string(cpus_.size()) +
                         " CPU(s) (" + list_ + ")"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(path("refused.jsonl")));
}

// The machine is shown once: in bench's header and in report's, above the
// summary, from the lines themselves.
TEST_F(BatchCpusTest, TheSummaryHeaderShowsTheMachineOnce) {
  const auto run = bench_on_cpus({"--seeds", "2", "--out", path("machine.jsonl")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto report = tests::run_sat_host({"report", path("machine.jsonl")});
  ASSERT_EQ(report.exit_status, 0) << report.err;
  ASSERT_TRUE(report.out.starts_with("machine: ")) << report.out;
  const std::string machine = report.out.substr(0, report.out.find('\n') + 1);
  EXPECT_NE(machine.find("kernel "), std::string::npos) << machine;
  EXPECT_EQ(report.out.find("machine: ", 1), std::string::npos) << report.out;
  EXPECT_NE(run.out.find(machine), std::string::npos) << run.out;
}

}  // namespace
