// The per-track summary: order statistics as documented, out-of-fuel runs as
// lower bounds, rows in track order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/results/summary.hpp"

namespace {

host::RunFacts run(const std::string& track, std::string outcome, double seconds, std::optional<std::int64_t> fuel,
                   bool solved = false) {
  host::RunFacts facts;
  facts.track = track;
  facts.outcome = std::move(outcome);
  facts.seconds = seconds;
  facts.fuel_used = fuel;
  facts.solved = solved;
  if (facts.outcome == "completed") facts.peak_memory = static_cast<std::int64_t>(seconds * 100);
  return facts;
}

TEST(SummaryTest, TakesTheLowerMedianAndTheNearestRank95thPercentile) {
  std::vector<host::RunFacts> runs;
  for (const double seconds : {5.0, 1.0, 4.0, 2.0, 3.0, 6.0})
    runs.push_back(run("t", "completed", seconds, 10, seconds > 3));
  const auto summary = host::summarize(runs);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].runs, 6u);
  EXPECT_EQ(summary[0].solved, 3u);
  EXPECT_DOUBLE_EQ(summary[0].median_seconds, 3.0);  // element (6 - 1) / 2 = 2 of 1..6
  EXPECT_DOUBLE_EQ(summary[0].p95_seconds, 6.0);     // element ceil(5.7) - 1 = 5
  EXPECT_EQ(summary[0].median_peak_memory, 300);

  std::vector<host::RunFacts> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(run("t", "completed", i, 1));
  EXPECT_DOUBLE_EQ(host::summarize(twenty)[0].p95_seconds, 19.0);  // ceil(19) - 1 = 18
}

TEST(SummaryTest, CountsOutOfFuelRunsAsTheirBudgetAndMarksAMedianThatFallsOnOne) {
  const std::vector<host::RunFacts> mostly_out = {run("t", "out_of_fuel", 1, 500), run("t", "out_of_fuel", 1, 500),
                                                  run("t", "completed", 1, 200)};
  const auto bound = host::summarize(mostly_out)[0];
  EXPECT_EQ(bound.out_of_fuel, 2u);
  EXPECT_EQ(bound.median_fuel, 500);
  EXPECT_TRUE(bound.median_fuel_is_bound);
  EXPECT_EQ(bound.median_peak_memory, 100);  // only the run that returned
  EXPECT_NE(host::format_summary({bound}, false).find(">=500"), std::string::npos);

  // A completed run that used exactly the budget sorts before the bounds.
  const std::vector<host::RunFacts> mostly_done = {run("t", "out_of_fuel", 1, 500), run("t", "completed", 1, 500),
                                                   run("t", "completed", 1, 100)};
  const auto exact = host::summarize(mostly_done)[0];
  EXPECT_EQ(exact.median_fuel, 500);
  EXPECT_FALSE(exact.median_fuel_is_bound);
}

TEST(SummaryTest, OrdersTracksByVariablesThenRatioAndPutsOtherNamesLast) {
  const auto with_shape = [](std::uint64_t n, std::uint32_t p) {
    host::RunFacts facts = run("n" + std::to_string(n) + "p" + std::to_string(p), "crashed", 1, std::nullopt);
    facts.shape = host::Track{n, p};
    return facts;
  };
  const auto summary = host::summarize({run("zzz", "completed", 1, 1), with_shape(100, 3000), with_shape(20, 4500),
                                        with_shape(100, 250), with_shape(20, 4000)});
  std::vector<std::string> order;
  for (const auto& row : summary) order.push_back(row.track);
  EXPECT_EQ(order, (std::vector<std::string>{"n20p4000", "n20p4500", "n100p250", "n100p3000", "zzz"}));
  EXPECT_EQ(summary[0].failed, 1u);
  EXPECT_FALSE(summary[0].median_fuel.has_value());
  const std::string table = host::format_summary(summary, true);
  EXPECT_NE(table.find("median_s"), std::string::npos);
  EXPECT_EQ(host::format_summary(summary, false).find("median_s"), std::string::npos);
}

}  // namespace

namespace {

host::RunFacts file_run(const std::string& file, std::string outcome, bool solved, double cpu, std::int64_t rss) {
  host::RunFacts facts =
      run("num_variables=20,clauses_to_variables_permille=4550", std::move(outcome), cpu, 10, solved);
  facts.file = file;
  facts.cpu_seconds = cpu;
  facts.max_rss_bytes = rss;
  return facts;
}

// Timed-out runs are unsolved, counted apart and left out of the fuel median;
// CPU takes the median and the resident set the largest value.
TEST(SummaryTest, TimedOutRunsHaveTheirOwnColumnAndNoFuel) {
  std::vector<host::RunFacts> runs = {file_run("a/x.cnf", "completed", true, 1.0, 100),
                                      file_run("a/x.cnf", "completed", true, 3.0, 300),
                                      file_run("a/x.cnf", "timed_out", false, 9.0, 200)};
  runs[2].fuel_used = 999999;  // whatever a line says, a killed run's fuel is not a figure
  const auto row = host::summarize(runs, host::GroupBy::file).at(0);
  EXPECT_EQ(row.timed_out, 1u);
  EXPECT_EQ(row.solved, 2u);
  EXPECT_EQ(row.median_fuel, 10);
  EXPECT_EQ(row.median_cpu_seconds, 3.0);
  EXPECT_EQ(row.peak_rss_bytes, 300);
  const std::string table = host::format_summary({row}, true, host::GroupBy::file);
  EXPECT_NE(table.find("2/3"), std::string::npos) << table;
  EXPECT_NE(table.find("median_cpu_s"), std::string::npos);
  const std::string bare = host::format_summary({row}, false, host::GroupBy::file);
  EXPECT_EQ(bare.find("median_cpu_s"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("peak_rss_bytes"), std::string::npos) << bare;
}

TEST(SummaryTest, GroupsRunsByTrackFolderOrFile) {
  const std::vector<host::RunFacts> runs = {
      file_run("sat/b.cnf", "completed", true, 1, 1), file_run("sat/a.cnf", "completed", true, 1, 1),
      file_run("unsat/c.cnf", "completed", false, 1, 1), run("generated", "completed", 1, 1)};
  EXPECT_EQ(host::default_group_by(runs), host::GroupBy::folder);
  EXPECT_EQ(host::default_group_by({run("t", "completed", 1, 1)}), host::GroupBy::track);
  const auto names = [&runs](host::GroupBy group_by) {
    std::vector<std::string> rows;
    for (const auto& row : host::summarize(runs, group_by))
      rows.push_back(row.track + ":" + std::to_string(row.solved));
    return rows;
  };
  EXPECT_EQ(names(host::GroupBy::folder), (std::vector<std::string>{"generated:0", "sat:2", "unsat:0"}));
  EXPECT_EQ(names(host::GroupBy::file),
            (std::vector<std::string>{"generated:0", "sat/a.cnf:1", "sat/b.cnf:1", "unsat/c.cnf:0"}));
  EXPECT_EQ(host::summarize(runs, host::GroupBy::track).size(), 2u);
  EXPECT_EQ(host::format_summary(host::summarize(runs, host::GroupBy::folder), false, host::GroupBy::folder)
                .rfind("folder ", 0),
            0u);
}

TEST(SummaryTest, CsvHasAHeaderRowAndQuotesWhatNeedsIt) {
  std::vector<host::RunFacts> runs = {file_run("odd, \"name\"/x.cnf", "out_of_fuel", false, 2, 7),
                                      file_run("odd, \"name\"/x.cnf", "out_of_fuel", false, 2, 7)};
  const std::string csv =
      host::format_summary_csv(host::summarize(runs, host::GroupBy::folder), false, host::GroupBy::folder);
  EXPECT_EQ(
      csv,
      "folder,runs,solved,out_of_fuel,failed,median_fuel,median_fuel_is_lower_bound,median_peak_bytes,timed_out\r\n"
      "\"odd, \"\"name\"\"\",2,0,2,0,10,true,,0\r\n");
  const std::string timed =
      host::format_summary_csv(host::summarize(runs, host::GroupBy::folder), true, host::GroupBy::folder);
  EXPECT_NE(timed.find(",median_s,p95_s,"), std::string::npos) << timed;
  EXPECT_NE(timed.find(",median_cpu_s,peak_rss_bytes\r\n"), std::string::npos) << timed;
}

}  // namespace
