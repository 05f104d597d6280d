// What the plots hand to gnuplot: the Wilson intervals and seeds per point
// of the phase-transition picture, and the cactus plot's lines of solved runs.
#include "host/results/plot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WilsonInterval, MatchesTheScoreIntervalAtTheEdgesAndInTheMiddle) {
  struct Case {
    std::uint64_t solved, runs;
    double low, high;
  };
  for (const Case& c : {Case{5, 10, 0.2366, 0.7634}, Case{0, 10, 0.0, 0.2775}, Case{10, 10, 0.7225, 1.0},
                        Case{35, 50, 0.5621, 0.8092}, Case{1, 1, 0.2065, 1.0}}) {
    const host::WilsonInterval interval = host::wilson_interval(c.solved, c.runs);
    EXPECT_NEAR(interval.low, c.low, 5e-4) << c.solved << "/" << c.runs;
    EXPECT_NEAR(interval.high, c.high, 5e-4) << c.solved << "/" << c.runs;
  }
}

host::TrackSummary row(std::uint64_t n, std::uint32_t permille, std::uint64_t solved, std::uint64_t runs) {
  host::TrackSummary summary;
  summary.track = "t" + std::to_string(n) + "-" + std::to_string(permille);
  summary.shape = host::Track{n, permille};
  summary.runs = runs;
  summary.solved = solved;
  summary.median_fuel = 1000;
  return summary;
}

TEST(PhasePlot, TwoPanelsWithIntervalsAndSeedsPerPointInTheKey) {
  const host::PlotInput input =
      host::plot_input({row(20, 4000, 5, 10), row(20, 4500, 0, 10), row(50, 4000, 3, 4), row(50, 4500, 1, 6)}, "x.png");
  EXPECT_NE(input.data.find("4.000 0.500000 1000 0.236"), std::string::npos) << input.data;
  EXPECT_NE(input.script.find("set multiplot layout 2,1"), std::string::npos) << input.script;
  EXPECT_NE(input.script.find("with yerrorlines"), std::string::npos);
  EXPECT_NE(input.script.find("n=20, 10 seeds per point"), std::string::npos) << input.script;
  EXPECT_NE(input.script.find("n=50, 4-6 seeds per point"), std::string::npos) << input.script;
}

host::RunFacts file_run(const std::string& file, bool solved, std::int64_t fuel) {
  host::RunFacts run;
  run.track = "t";
  run.file = file;
  run.outcome = "completed";
  run.solved = solved;
  run.fuel_used = fuel;
  return run;
}

// As solver competitions draw them: runs solved along x, each run's cost up
// y, the groups in the batch's order; a group without a solved run keeps its
// key entry through a single point at 0 runs.
TEST(CactusPlot, OneLinePerGroupOfItsSolvedRunsByCost) {
  std::vector<host::RunFacts> runs = {file_run("un\"sat/d.cnf", false, 50), file_run("sat/a.cnf", true, 300),
                                      file_run("sat/b.cnf", true, 100), file_run("sat/c.cnf", false, 900)};
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].index = i;
  const host::PlotInput input = host::cactus_input(runs, host::GroupBy::folder, "x.svg");
  EXPECT_EQ(input.data,
            "# runs_solved fuel_used\n\"un'sat (0/1)\" \"un'sat (0/1)\"\n0 100\n\n\n"
            "# runs_solved fuel_used\n\"sat (2/3)\" \"sat (2/3)\"\n1 100\n2 300\n\n\n");
  EXPECT_NE(input.script.find("title columnheader(1)"), std::string::npos) << input.script;
  EXPECT_EQ(input.script.find("multiplot"), std::string::npos) << "no CPU times, no second panel:\n" << input.script;

  runs[1].cpu_seconds = 0.5;
  runs[2].cpu_seconds = 0.25;
  const host::PlotInput both = host::cactus_input(runs, host::GroupBy::folder, "x.svg");
  EXPECT_NE(both.data.find("# runs_solved cpu_seconds\n\"sat (2/3)\" \"sat (2/3)\"\n1 0.25\n2 0.5\n"),
            std::string::npos)
      << both.data;
  EXPECT_NE(both.script.find("set multiplot layout 2,1"), std::string::npos) << both.script;
  EXPECT_NE(both.script.find("ARG2 index 3 using 1:2"), std::string::npos) << both.script;
  EXPECT_EQ(input.script.find("sat"), std::string::npos) << "names stay out of the script:\n" << input.script;

  EXPECT_THROW(host::cactus_input({file_run("a.cnf", false, 1)}, host::GroupBy::file, "x.svg"), host::HostError);
}

}  // namespace
