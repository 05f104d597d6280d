// The per-track summary: order statistics as documented, out-of-fuel runs as
// lower bounds, rows in track order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/batch/summary.hpp"

namespace {

// The tests build the facts of runs by hand, have summarize() group them into rows, and check the
// rows or the table and CSV made from them. This helper fills in what every run has, and
// file_run() further down adds a file, CPU time and resident set on top of it. Peak memory is set
// for completed runs alone, as 100 times the seconds, so an expected memory figure can be worked
// out from the times in the test. The grouping chosen for summarize() has to be given to the
// formatting call too, which names the first column after it.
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
  // The times are out of order, so the figures come out right only if they are sorted first. Those
  // above 3 count as solved: 5, 4 and 6.
  for (const double seconds : {5.0, 1.0, 4.0, 2.0, 3.0, 6.0}) runs.push_back(run("t", "completed", seconds, 10, seconds > 3));
  const auto summary = host::summarize(runs);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].runs, 6u);
  EXPECT_EQ(summary[0].solved, 3u);
  EXPECT_DOUBLE_EQ(summary[0].median_seconds, 3.0);  // element (6 - 1) / 2 = 2 of 1..6
  EXPECT_DOUBLE_EQ(summary[0].p95_seconds, 6.0);     // element ceil(5.7) - 1 = 5
  // The run at the median took 3 seconds, which the helper turns into 300.
  EXPECT_EQ(summary[0].median_peak_memory, 300);

  std::vector<host::RunFacts> twenty;
  // Here 95 percent of the runs is a whole number, 19, so the rank must be 19 itself and not be
  // rounded up to the slowest run.
  for (int i = 1; i <= 20; ++i) twenty.push_back(run("t", "completed", i, 1));
  EXPECT_DOUBLE_EQ(host::summarize(twenty)[0].p95_seconds, 19.0);  // ceil(19) - 1 = 18
}

TEST(SummaryTest, CountsOutOfFuelRunsAsTheirBudgetAndMarksAMedianThatFallsOnOne) {
  const std::vector<host::RunFacts> mostly_out = {run("t", "out_of_fuel", 1, 500), run("t", "out_of_fuel", 1, 500),
                                                  run("t", "completed", 1, 200)};
  // Sorted, the fuel is 200, 500, 500, and the lower median is element (3 - 1) / 2 = 1. That is a
  // run that was stopped at its budget, so the true figure may be higher and 500 is only a lower
  // bound.
  const auto bound = host::summarize(mostly_out)[0];
  EXPECT_EQ(bound.out_of_fuel, 2u);
  EXPECT_EQ(bound.median_fuel, 500);
  EXPECT_TRUE(bound.median_fuel_is_bound);
  EXPECT_EQ(bound.median_peak_memory, 100);  // only the run that returned
  EXPECT_NE(host::format_summary({bound}, false).find(">=500"), std::string::npos);

  // A completed run that used exactly the budget sorts before the bounds.
  const std::vector<host::RunFacts> mostly_done = {run("t", "out_of_fuel", 1, 500), run("t", "completed", 1, 500),
                                                   run("t", "completed", 1, 100)};
  // Now the order is 100, 500 completed, 500 stopped, and element 1 is the completed run. Were the
  // two runs at 500 the other way round, an exact median would be marked as a bound.
  const auto exact = host::summarize(mostly_done)[0];
  EXPECT_EQ(exact.median_fuel, 500);
  EXPECT_FALSE(exact.median_fuel_is_bound);
}

TEST(SummaryTest, OrdersTracksByVariablesThenRatioAndPutsOtherNamesLast) {
  // The shape carries the two numbers that rows are sorted by. Sorted as text, "n100p250" would
  // come before "n20p4000".
  const auto with_shape = [](std::uint64_t n, std::uint32_t p) {
    host::RunFacts facts = run("n" + std::to_string(n) + "p" + std::to_string(p), "crashed", 1, std::nullopt);
    facts.shape = host::Track{n, p};
    return facts;
  };
  // The run without a shape comes first in the input, so its last place in the result is due to
  // the sorting.
  const auto summary = host::summarize({run("zzz", "completed", 1, 1), with_shape(100, 3000), with_shape(20, 4500),
                                        with_shape(100, 250), with_shape(20, 4000)});
  std::vector<std::string> order;
  for (const auto& row : summary) order.push_back(row.track);
  EXPECT_EQ(order, (std::vector<std::string>{"n20p4000", "n20p4500", "n100p250", "n100p3000", "zzz"}));
  // A crashed run counts as failed, and as it has no fuel figure the row has no median rather than
  // a zero.
  EXPECT_EQ(summary[0].failed, 1u);
  EXPECT_FALSE(summary[0].median_fuel.has_value());
  const std::string table = host::format_summary(summary, true);
  EXPECT_NE(table.find("median_s"), std::string::npos);
  EXPECT_EQ(host::format_summary(summary, false).find("median_s"), std::string::npos);
}

}  // namespace
