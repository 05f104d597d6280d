// The whole lines of a result file's content: what a resumed batch keeps.
#include "host/results/result_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WholeLinesCase {
  std::string name;
  std::string content;
  std::vector<std::string> lines;
  std::size_t end;
};

class WholeLinesOf : public testing::TestWithParam<WholeLinesCase> {};

TEST_P(WholeLinesOf, Content) {
  const WholeLinesCase& c = GetParam();
  const host::WholeLines whole = host::whole_lines(c.content);
  EXPECT_EQ(whole.lines, c.lines);
  EXPECT_EQ(whole.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeLinesOf,
    testing::Values(WholeLinesCase{"Empty", "", {}, 0}, WholeLinesCase{"OnlyAnUnfinishedLine", "{\"a\":1}", {}, 0},
                    WholeLinesCase{"WholeLines", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, 16},
                    WholeLinesCase{"UnfinishedLastLineLeftOut", "{\"a\":1}\n{\"b\"", {"{\"a\":1}"}, 8},
                    WholeLinesCase{"BlankLinesSkipped", "\n \t\r\n{\"a\":1}\r\n\n", {"{\"a\":1}\r"}, 15}),
    [](const testing::TestParamInfo<WholeLinesCase>& info) { return info.param.name; });

}  // namespace
