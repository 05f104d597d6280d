// The cactus plot's input: each group's solved runs cheapest first, groups
// with nothing solved left out, names reaching gnuplot only as literal text.
#include "host/batch/cactus_plot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CactusPlotTest, SortsEachGroupsFuelAndLeavesOutGroupsWithNothingSolved) {
  const host::PlotInput input =
      host::cactus_plot_input({{"none solved", {}}, {"set/a", {300, 100, 200}}, {"set/b", {0}}}, "cactus.svg");
  EXPECT_EQ(input.data,
            "# runs_solved fuel_used\n1 100\n2 200\n3 300\n\n\n"
            "# runs_solved fuel_used\n1 1\n\n\n");  // no fuel sits on the log axis at 1
  EXPECT_EQ(input.script.find("none solved"), std::string::npos);
  EXPECT_NE(input.script.find("index 1 using 1:2"), std::string::npos);
  EXPECT_EQ(input.script.find("index 2"), std::string::npos);
}

TEST(CactusPlotTest, GivesGroupNamesAsLiteralTitles) {
  const host::PlotInput input = host::cactus_plot_input({{"it's\n`x`.cnf", {1}}}, "cactus.svg");
  EXPECT_NE(input.script.find("title 'it''s?`x`.cnf' noenhanced"), std::string::npos) << input.script;
}

TEST(CactusPlotTest, RefusesWhenNothingWasSolvedOrTheNameIsNoPicture) {
  EXPECT_THROW(host::cactus_plot_input({{"set", {}}}, "cactus.svg"), host::HostError);
  EXPECT_THROW(host::cactus_plot_input({{"set", {1}}}, "cactus.html"), host::HostError);
}

}  // namespace
