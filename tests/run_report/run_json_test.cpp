// The run report judges recordings by their shape before their clauses: a
// module that hands invoke a recording of the wrong length, or with bytes
// other than 0 and 1, gets it reported as invalid, never as satisfying.
#include "host/run_report/run_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// x1 or x2, and not x3: many assignments would pass a check that skips
// missing variables or takes any nonzero byte as true.
host::Formula three_variables() {
  host::Formula formula;
  formula.num_variables = 3;
  formula.add_clause(std::vector<std::int32_t>{1, 2});
  formula.add_clause(std::vector<std::int32_t>{-3});
  return formula;
}

struct RecordingCase {
  std::string name;
  std::vector<std::uint8_t> last;
  bool satisfies;
  std::string defect;  // empty: a sound assignment
};

class RecordingShape : public testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingShape, DecidesSatisfiesAndInvalidSolutions) {
  const RecordingCase& c = GetParam();
  const host::Formula formula = three_variables();
  host::RunSubject subject;
  subject.formula = &formula;
  host::IsolatedRun run;
  run.outcome = host::RunOutcome::completed;
  run.result.emplace();
  run.result->ok = true;
  run.result->solutions = {{0, 0, 0}, c.last};

  const auto json = host::run_json(subject, run);
  EXPECT_EQ(json["satisfies"], c.satisfies);
  if (c.defect.empty()) {
    EXPECT_TRUE(json["invalid_solutions"].empty()) << json["invalid_solutions"];
    return;
  }
  ASSERT_EQ(json["invalid_solutions"].size(), 1u);
  EXPECT_EQ(json["invalid_solutions"][0]["solution"], 1);
  EXPECT_EQ(json["invalid_solutions"][0]["defect"], c.defect);
  EXPECT_NE(host::run_summary(subject, run).find("the last is invalid: " + c.defect), std::string::npos)
      << host::run_summary(subject, run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingShape,
    testing::Values(
        RecordingCase{"Sound", {1, 0, 0}, true, ""}, RecordingCase{"SoundButUnsatisfying", {0, 0, 0}, false, ""},
        RecordingCase{"ShortButEveryClauseSeemsTrue", {1, 1}, false, "it assigns 2 variables, the formula has 3"},
        RecordingCase{"LongerThanTheFormula", {1, 0, 0, 1}, false, "it assigns 4 variables, the formula has 3"},
        RecordingCase{"ByteTwoReadAsTrue", {2, 0, 0}, false, "variable 1 has the byte 2, not 0 or 1"}),
    [](const testing::TestParamInfo<RecordingCase>& info) { return info.param.name; });

}  // namespace
