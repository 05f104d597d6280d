// Whether result lines make one whole batch: the missing runs as ranges and
// how they are named, and report over shards of one batch, of an incomplete
// one and of two batches, through the real tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results/batch_completeness.hpp"
#include "tests/batch/result_files.hpp"

namespace {

std::vector<host::RunFacts> runs_of(std::uint64_t batch_runs, const std::vector<std::uint64_t>& indices,
                                    std::optional<std::uint64_t> shard_count = std::nullopt) {
  std::vector<host::RunFacts> runs;
  for (const std::uint64_t index : indices) {
    host::RunFacts run;
    run.batch_id = "b";
    run.batch_runs = batch_runs;
    run.index = index;
    run.shard_count = shard_count;
    runs.push_back(run);
  }
  return runs;
}

struct MissingCase {
  std::string name;
  std::uint64_t batch_runs;
  std::vector<std::uint64_t> present;
  std::string ranges;

  friend void PrintTo(const MissingCase& entry, std::ostream* out) { *out << entry.name; }
};

class MissingRunsTest : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingRunsTest, AreNamedAsAscendingRanges) {
  EXPECT_EQ(host::format_index_ranges(host::missing_runs(runs_of(GetParam().batch_runs, GetParam().present)), 3),
            GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingRunsTest,
                         testing::Values(MissingCase{"NoneMissing", 3, {2, 0, 1}, ""},
                                         MissingCase{"FirstAndLast", 6, {1, 2, 3, 4}, "0, 5"},
                                         MissingCase{"RunsOfSeveral", 12, {0, 4, 2, 8, 11, 9, 10}, "1, 3, 5-7"},
                                         MissingCase{"MoreThanShown", 20, {0, 2, 4, 6}, "1, 3, 5, ... (13 more runs)"},
                                         MissingCase{"OnlyTheLastFew", 1000000, {0}, "1-999999"}),
                         [](const auto& info) { return info.param.name; });

TEST(MissingRunsTest, NameTheirShardsWhenEveryLineGivesTheSameShardCount) {
  auto runs = runs_of(12, {0, 2, 3, 4, 6, 7, 8, 10, 11}, 4);
  const std::string text = host::describe_missing_runs(runs, host::missing_runs(runs));
  EXPECT_NE(text.find("3 of 12 runs of batch b are missing: indices 1, 5, 9 (shard 1/4)"), std::string::npos) << text;
  runs.back().shard_count = 2;  // a line of another sharding: the shards are not named
  EXPECT_EQ(host::describe_missing_runs(runs, host::missing_runs(runs)).find("(shard"), std::string::npos);
}

class ReportCompletenessTest : public tests::ResultFilesTest {
 protected:
  std::string shard(int k, const std::vector<std::string>& more = {}) {
    const std::string out = path("shard" + std::to_string(k) + "-" + std::to_string(more.size()) + ".jsonl");
    std::vector<std::string> arguments = {"--num-variables", "20", "--ratios", "3.5:4.5:0.5",
                                          "--seeds",         "3",  "--shard",  std::to_string(k) + "/4",
                                          "--out",           out};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto run = bench(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return out;
  }
};

TEST_F(ReportCompletenessTest, NamesTheMissingRunsOfAnIncompleteBatchAndFails) {
  const auto run = tests::run_sat_host({"report", "--no-times", shard(0), shard(2), shard(3)});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("incomplete batch: 2 of 9 runs of batch "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("are missing: indices 1, 5 (shard 1/4)"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("total: 7 runs"), std::string::npos) << "the summary of the runs present:\n" << run.out;
}

TEST_F(ReportCompletenessTest, FailsWhenTheFilesHoldNoResultLine) {
  tests::write_file(path("empty.jsonl"), "");
  const auto run = tests::run_sat_host({"report", path("empty.jsonl")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("no result line"), std::string::npos) << run.err;
}

TEST_F(ReportCompletenessTest, RefusesLinesOfTwoBatchesNamingBoth) {
  const std::string ours = shard(0);
  const std::string other = shard(1, {"--fuel", "1000000"});
  const auto run = tests::run_sat_host({"report", ours, other});
  EXPECT_EQ(run.exit_status, 2);
  const auto id = [](const std::string& file) {
    return tests::read_result_lines(file).at(0)["batch_id"].get<std::string>();
  };
  ASSERT_NE(id(ours), id(other));
  for (const std::string& named : {id(ours), id(other), std::string("of different batches")}) {
    EXPECT_NE(run.err.find(named), std::string::npos) << named << " in\n" << run.err;
  }
  EXPECT_EQ(run.out, "");
}

}  // namespace
