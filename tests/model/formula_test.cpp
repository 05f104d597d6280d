// The satisfied-clause check every host reader of solutions relies on (the
// tool's verify, run reports, the solver tests).
#include "host/model/formula.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tables of cases pin how an assignment of one byte per variable is judged against clauses of
// signed literals. The single-clause cases fix the meaning of a literal: v looks at byte v - 1 and
// holds when that byte is nonzero, -v holds when it is zero. The formula test then fixes which
// clause index is reported and that satisfies agrees with it. The shape cases add the length and
// the byte values of the assignment, which a check of single clauses lets through.
struct ClauseCase {
  std::string name;
  std::vector<std::int32_t> clause;
  std::vector<std::uint8_t> variables;
  bool satisfied;
};

class ClauseSatisfied : public testing::TestWithParam<ClauseCase> {};

TEST_P(ClauseSatisfied, MatchesTheAssignment) {
  const ClauseCase& c = GetParam();
  EXPECT_EQ(host::clause_satisfied(c.clause, c.variables), c.satisfied);
}

// A literal that names no variable counts as false in both signs: 3 and -3 against two variables
// satisfy nothing. INT32_MIN has no positive counterpart in 32 bits, so its magnitude cannot be
// had by a plain negation.
INSTANTIATE_TEST_SUITE_P(Cases, ClauseSatisfied,
                         testing::Values(ClauseCase{"PositiveLiteralTrue", {1, 2}, {0, 1}, true},
                                         ClauseCase{"NegativeLiteralTrue", {-1}, {0}, true},
                                         ClauseCase{"EveryLiteralFalse", {1, -2}, {0, 1}, false},
                                         ClauseCase{"AnyNonzeroByteIsTrue", {2}, {0, 7}, true},
                                         ClauseCase{"EmptyClause", {}, {1}, false},
                                         ClauseCase{"ZeroLiteralNamesNoVariable", {0}, {1}, false},
                                         ClauseCase{"LiteralBeyondTheAssignment", {3, -3}, {1, 1}, false},
                                         ClauseCase{"SmallestLiteral", {INT32_MIN}, {1}, false}),
                         [](const testing::TestParamInfo<ClauseCase>& info) { return info.param.name; });

TEST(FirstUnsatisfiedClause, NamesTheFirstFailingClause) {
  host::Formula formula;
  formula.num_variables = 2;
  formula.add_clause(std::vector<std::int32_t>{1, 2});
  formula.add_clause(std::vector<std::int32_t>{-1});
  formula.add_clause(std::vector<std::int32_t>{-2});
  const std::vector<std::uint8_t> both_true{1, 1};
  // With both variables true, clause 0 {1, 2} holds while clauses 1 {-1} and 2 {-2} both fail. The
  // index counts from zero and the earlier failure is the one reported.
  EXPECT_EQ(host::first_unsatisfied_clause(formula, both_true), 1u);
  EXPECT_FALSE(host::satisfies(formula, both_true));
  const std::vector<std::uint8_t> both_false{0, 0};
  EXPECT_EQ(host::first_unsatisfied_clause(formula, both_false), 0u);
  // A new formula drops the three clauses above; {-1, 2} holds under all-false through its
  // negative literal.
  formula = host::Formula{};
  formula.num_variables = 2;
  formula.add_clause(std::vector<std::int32_t>{-1, 2});
  EXPECT_EQ(host::first_unsatisfied_clause(formula, both_false), std::nullopt);
  EXPECT_TRUE(host::satisfies(formula, both_false));
}

// A recording of the wrong shape is no solution, even where every clause
// would count as satisfied by it.
struct ShapeCase {
  std::string name;
  std::vector<std::uint8_t> variables;
  std::string defect;  // empty: none
};

class AssignmentShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(AssignmentShape, IsCheckedBeforeTheClauses) {
  const ShapeCase& c = GetParam();
  host::Formula formula;
  formula.num_variables = 3;
  formula.add_clause(std::vector<std::int32_t>{1, 2});
  formula.add_clause(std::vector<std::int32_t>{-3});
  const auto defect = host::assignment_defect(formula, c.variables);
  EXPECT_EQ(defect.value_or(""), c.defect);
  // Bytes 1, 0, 0 satisfy both clauses, and so would TooLong and ByteOtherThanZeroOrOne if clauses
  // alone counted. Those two cases show that satisfies looks at the shape too.
  EXPECT_EQ(host::satisfies(formula, c.variables), c.defect.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignmentShape,
    testing::Values(ShapeCase{"Satisfying", {1, 0, 0}, ""},
                    ShapeCase{"TooShort", {1, 0}, "it assigns 2 variables, the formula has 3"},
                    ShapeCase{"TooLong", {1, 0, 0, 1}, "it assigns 4 variables, the formula has 3"},
                    ShapeCase{"Empty", {}, "it assigns 0 variables, the formula has 3"},
                    ShapeCase{"ByteOtherThanZeroOrOne", {2, 0, 0}, "variable 1 has the byte 2, not 0 or 1"},
                    ShapeCase{"HighByteLast", {1, 0, 255}, "variable 3 has the byte 255, not 0 or 1"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

}  // namespace
