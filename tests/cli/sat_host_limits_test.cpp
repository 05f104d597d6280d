// The limits of a run's process beside --timeout, through the real tool on a
// generated challenge long enough to reach them: --cpu-limit, --rss-limit
// (VmRSS sampled every 10 ms) and --limit-scope; a run they end is timed_out
// and names its limit.  Also the units that time and byte options take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";

// One large challenge for every case: the solver runs on it for seconds.
class LongChallenge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_.emplace("sat_host_limits_test");
    const tests::ToolRun generated =
        tests::run_sat_host({"generate", "--seed-number", "1", "--track",
                             "num_variables=200000,clauses_to_variables_permille=4200", "-o", challenge()});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string challenge() { return folder_->file("long.cnf"); }
  static std::string path(const std::string& name) { return folder_->file(name); }

 private:
  static inline std::optional<tests::TempFolder> folder_;
};

struct LimitCase {
  std::string name;
  std::vector<std::string> limits;
  std::string limit;         // the limit the line names
  std::string failure_part;  // a part of its failure text
  double most_seconds;       // the run's process ends within this
  std::string scope = "call";

  friend void PrintTo(const LimitCase& entry, std::ostream* out) { *out << entry.name; }
};

class RunLimits : public LongChallenge, public testing::WithParamInterface<LimitCase> {};

TEST_P(RunLimits, EndTheRunAsTimedOutNamingTheLimit) {
  std::vector<std::string> arguments = {"solve", "--module", BRENMAR_MODULE_PATH, "--json", challenge()};
  arguments.insert(arguments.end(), GetParam().limits.begin(), GetParam().limits.end());
  const tests::ToolRun run = tests::run_sat_host(arguments);
  ASSERT_EQ(run.exit_status, 124) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["outcome"], "timed_out");
  EXPECT_EQ(report["limit"], GetParam().limit);
  EXPECT_NE(report["failure"].get<std::string>().find(GetParam().failure_part), std::string::npos) << report["failure"];
  EXPECT_LT(report["seconds"].get<double>(), GetParam().most_seconds);
  EXPECT_TRUE(report["fuel_used"].is_null());
  EXPECT_EQ(report["limit_scope"], GetParam().scope);
  EXPECT_EQ(report["term_signal"], 9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLimits,
    testing::Values(LimitCase{"WallClock", {"--timeout", "300ms"}, "wall", "time limit of 0.3 s", 5.0},
                    LimitCase{"CpuTime", {"--cpu-limit", "0.3"}, "cpu", "CPU time limit of 0.3 s", 5.0},
                    LimitCase{"ResidentSet", {"--rss-limit", "20M"}, "rss", "beyond the limit of 20000000 bytes", 5.0},
                    // Reading the file takes longer than the whole limit: the
                    // call is ended at its first look.
                    LimitCase{"WallClockOfTheWholeRun",
                              {"--timeout", "20ms", "--limit-scope", "run"},
                              "wall",
                              "time limit of 0.02 s",
                              0.1,
                              "run"},
                    LimitCase{"CpuTimeOfTheWholeRun",
                              {"--cpu-limit", "20ms", "--limit-scope", "run"},
                              "cpu",
                              "CPU time limit of 0.02 s",
                              0.1,
                              "run"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LongChallenge, TheCallScopeLeavesReadingOutOfTheLimit) {
  const tests::ToolRun run = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, "--json", challenge(), "--timeout", "150ms", "--limit-scope", "call"});
  ASSERT_EQ(run.exit_status, 124) << run.err;
  const json report = json::parse(run.out);
  // The whole limit is the call's: reading came before it.
  EXPECT_GE(report["seconds"].get<double>(), 0.15);
  EXPECT_GT(report["phase_seconds"]["read"].get<double>(), 0.02) << "the challenge must take a while to read";
}

TEST_F(LongChallenge, CompetitionOutputGivesCpuTimeAndPeakResidentSet) {
  const tests::ToolRun run = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, challenge(), "--cpu-limit", "0.2", "--format", "competition"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("\nc outcome timed_out: the CPU time limit of 0.2 s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nc wall time "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nc cpu time "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nc peak resident set "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ns UNKNOWN\n"), std::string::npos) << run.out;
}

// A batch records each run's limits and the limit that ended it; the
// summary counts such runs as timed out and says by which limit.
TEST_F(LongChallenge, BenchLinesNameTheLimitsAndTheOneReached) {
  const std::string folder = path("one");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(challenge(), folder + "/long.cnf");
  const std::string out = path("limits.jsonl");
  const tests::ToolRun run =
      tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--cnf-dir", folder, "--seeds", "2", "--cpu-limit",
                           "0.2", "--rss-limit", "4Gi", "--progress", "none", "--out", out});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("limits: cpu 0.2 s, resident set 4294967296 bytes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 timed out (0 by the wall clock, 2 by CPU time, 0 by resident memory)"), std::string::npos)
      << run.out;
  std::ifstream in(out);
  std::string text;
  int lines = 0;
  while (std::getline(in, text)) {
    const json line = json::parse(text);
    EXPECT_EQ(line["outcome"], "timed_out");
    EXPECT_EQ(line["limit"], "cpu");
    EXPECT_EQ(line["cpu_limit_seconds"], 0.2);
    EXPECT_EQ(line["rss_limit_bytes"], 4294967296ull);
    EXPECT_EQ(line["limit_scope"], "call");
    EXPECT_FALSE(line["solved"].get<bool>());
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  // A replay runs them without the limit, whose end depends on the machine,
  // and finds their recordings at the start of the whole run.
  const tests::ToolRun replay =
      tests::run_sat_host({"replay", out, "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--root", path("")});
  EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
  EXPECT_NE(replay.out.find("2 of 2 run(s) agree"), std::string::npos) << replay.out << replay.err;
}

// Where cgroup v2 delegates the tool's cgroup, each run gets a memory cgroup
// of its own and the kernel ends a run beyond the limit; elsewhere (this
// test says why) the limit is sampled, as RunLimits/ResidentSet tests.
TEST_F(LongChallenge, TheKernelEnforcesTheResidentSetWhereCgroupV2IsDelegated) {
  const std::string folder = path("kernel");
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(challenge(), folder + "/long.cnf");
  const std::string out = path("kernel.jsonl");
  const tests::ToolRun run = tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--cnf-dir", folder,
                                                  "--rss-limit", "20M", "--progress", "none", "--out", out});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  static constexpr std::string_view kSampled = "(VmRSS sampled every 10 ms: ";
  if (const std::size_t sampled = run.out.find(kSampled); sampled != std::string::npos) {
    const std::size_t from = sampled + kSampled.size();
    GTEST_SKIP() << "no cgroup v2 delegation here: " << run.out.substr(from, run.out.find(')', from) - from);
  }
  EXPECT_NE(run.out.find("(a memory cgroup per run below "), std::string::npos) << run.out;
  std::ifstream in(out);
  std::string text;
  ASSERT_TRUE(std::getline(in, text));
  const json line = json::parse(text);
  EXPECT_EQ(line["outcome"], "timed_out");
  EXPECT_EQ(line["limit"], "rss");
  EXPECT_NE(line["failure"].get<std::string>().find("OOM killer"), std::string::npos) << line["failure"];
}

struct UnitCase {
  std::string name;
  std::vector<std::string> options;
  bool accepted;
  std::string key = "";      // accepted: the JSON report's key that holds the value
  json value = nullptr;      // and its value
  std::string message = "";  // refused: a part of the message

  friend void PrintTo(const UnitCase& entry, std::ostream* out) { *out << entry.name; }
};

class OptionUnits : public testing::TestWithParam<UnitCase> {
 protected:
  tests::TempFolder folder_{"sat_host_units_test"};
};

TEST_P(OptionUnits, OneReaderForEachKind) {
  // The memory and time limits are among the certificate's fields, the
  // newer limits in the report itself.
  const std::string certificate = folder_.file("certificate.json");
  std::vector<std::string> arguments = {"solve", "--module",          BRENMAR_MODULE_PATH, "--json",
                                        kUf20,   "--certificate-out", certificate};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const tests::ToolRun run = tests::run_sat_host(arguments);
  if (!GetParam().accepted) {
    EXPECT_EQ(run.exit_status, 2) << run.out;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    return;
  }
  ASSERT_EQ(run.exit_status, 0) << run.err;
  json report = json::parse(run.out);
  if (!report.contains(GetParam().key)) report = json::parse(std::ifstream(certificate));
  EXPECT_EQ(report[GetParam().key], GetParam().value) << report.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionUnits,
    testing::Values(
        UnitCase{"BytesDecimalMega", {"--memory-limit", "100M"}, true, "memory_limit", 100000000},
        UnitCase{"BytesBinaryGibi", {"--memory-limit", "4Gi"}, true, "memory_limit", 4294967296ull},
        UnitCase{"BytesKilo", {"--memory-limit", "64K"}, true, "memory_limit", 64000},
        UnitCase{"BytesTebi", {"--rss-limit", "1Ti"}, true, "rss_limit_bytes", 1099511627776ull},
        UnitCase{"BytesBare", {"--rss-limit", "123456789"}, true, "rss_limit_bytes", 123456789},
        UnitCase{"BytesLowerCaseUnit", {"--memory-limit", "100m"}, false, "", nullptr, "--memory-limit"},
        UnitCase{"BytesWithB", {"--memory-limit", "1KiB"}, false, "", nullptr, "Ki, Mi, Gi, Ti"},
        UnitCase{"BytesFraction", {"--memory-limit", "1.5G"}, false, "", nullptr, "--memory-limit"},
        UnitCase{"BytesOverflowingWithTheUnit",
                 {"--memory-limit", "18446744073709551615K"},
                 false,
                 "",
                 nullptr,
                 "from 0 to 18446744073709551615"},
        UnitCase{"BytesUnitAlone", {"--rss-limit", "Mi"}, false, "", nullptr, "--rss-limit"},
        UnitCase{"BytesZeroRss", {"--rss-limit", "0"}, false, "", nullptr, "from 1 to"},
        UnitCase{"TimeMilliseconds", {"--cpu-limit", "1500ms"}, true, "cpu_limit_seconds", 1.5},
        UnitCase{"TimeMinutes", {"--cpu-limit", "1.5m"}, true, "cpu_limit_seconds", 90.0},
        UnitCase{"TimeHours", {"--cpu-limit", "2h"}, true, "cpu_limit_seconds", 7200.0},
        UnitCase{"TimeBareDecimal", {"--cpu-limit", "2.5"}, true, "cpu_limit_seconds", 2.5},
        UnitCase{"TimeSeconds", {"--timeout", "30s"}, true, "time_limit_seconds", 30.0},
        UnitCase{"TimeExponent", {"--cpu-limit", "1e3"}, false, "", nullptr, "--cpu-limit"},
        UnitCase{"TimeUnknownUnit", {"--timeout", "1d"}, false, "", nullptr, "ms, s, m or h"},
        UnitCase{"TimeZero", {"--cpu-limit", "0ms"}, false, "", nullptr, "above 0"},
        UnitCase{"CountsTakeNoUnit", {"--fuel", "1K"}, false, "", nullptr, "--fuel"},
        UnitCase{"ScopeIsCallOrRun", {"--limit-scope", "both"}, false, "", nullptr, "--limit-scope"},
        UnitCase{"NoProcessLimitInProcess", {"--in-process", "--rss-limit", "1G"}, false, "", nullptr, "--in-process"}),
    [](const auto& info) { return info.param.name; });

TEST(OptionUnits, CountsOfBenchTakeNoUnit) {
  const tests::ToolRun run = tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--track",
                                                  "num_variables=20,clauses_to_variables_permille=3000", "--seeds",
                                                  "2K", "--progress", "none"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("--seeds"), std::string::npos) << run.err;
}

}  // namespace
