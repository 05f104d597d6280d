// Integer options are read alike in every subcommand: decimal only (a leading
// zero is no octal prefix), no sign where none belongs, within range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/tool_runner.hpp"

namespace {

// Gives solve, bench and demo integer options in odd spellings and checks whether each is accepted
// or refused. Each case holds a whole command line; the one test body adds the module, runs the
// tool and searches a single stream for the expected text. An accepted value is proved by its
// effect in the output, a refused one by a message that states the range and repeats the argument.
const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";
// 3000 permille is a ratio of 3, the value the --ratios 3:3:1 case expects to see in its track.
const std::string kTrack = "num_variables=20,clauses_to_variables_permille=3000";

// The first argument must be the subcommand, since the test inserts the module option right after
// it.
struct IntegerCase {
  std::string name;
  std::vector<std::string> arguments;
  int exit_status;
  std::string expected;  // found in standard output (accepted) or error (refused)
};

class IntegerOptions : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerOptions, ReadAsOneDecimalWithinRange) {
  const IntegerCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  // Turns "solve --cnf ..." into "solve --module PATH --cnf ...". The list must not be empty, or
  // begin() + 1 would lie past its end.
  arguments.insert(arguments.begin() + 1, {"--module", BRENMAR_MODULE_PATH});
  const tests::ToolRun run = tests::run_sat_host(arguments);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
  // Only status 2 means the option was refused. Status 87 counts as accepted: the value was read,
  // and the report on standard output shows it.
  const std::string& where = c.exit_status == 2 ? run.err : run.out;
  EXPECT_NE(where.find(c.expected), std::string::npos) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
}

const std::string kFuelRange = "--fuel: expected a decimal integer from 0 to 9223372036854775807, not ";
// A byte option: the same digits, with a unit or without.
const std::string kMemoryRange =
    "--memory-limit: expected a decimal integer from 0 to 18446744073709551615, with or without a unit K, M, G, T "
    "(10^3) or Ki, Mi, Gi, Ti (2^10), e.g. 100M or 4Gi, not ";

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerOptions,
    testing::Values(
        IntegerCase{"SolveFuelLeadingZeroIsDecimal",
                    {"solve", "--cnf", kUf20, "--json", "--fuel", "0100"},
                    87,
                    "\"fuel_budget\":100,"},
        IntegerCase{"SolveFuelNegative", {"solve", "--cnf", kUf20, "--fuel", "-5"}, 2, kFuelRange + "'-5'"},
        IntegerCase{"SolveFuelPlus", {"solve", "--cnf", kUf20, "--fuel", "+5"}, 2, kFuelRange + "'+5'"},
        IntegerCase{"SolveFuelHex", {"solve", "--cnf", kUf20, "--fuel", "0x10"}, 2, kFuelRange + "'0x10'"},
        IntegerCase{"SolveFuelAboveRange",
                    {"solve", "--cnf", kUf20, "--fuel", "9223372036854775808"},
                    2,
                    kFuelRange + "'9223372036854775808'"},
        IntegerCase{"SolveFuelTrailingText", {"solve", "--cnf", kUf20, "--fuel", "10k"}, 2, kFuelRange + "'10k'"},
        IntegerCase{
            "SolveMemoryLimitNegative", {"solve", "--cnf", kUf20, "--memory-limit", "-1"}, 2, kMemoryRange + "'-1'"},
        IntegerCase{"SolveMemoryLimitTwoToThe64",
                    {"solve", "--cnf", kUf20, "--memory-limit", "18446744073709551616"},
                    2,
                    kMemoryRange + "'18446744073709551616'"},
        IntegerCase{"BenchFuelLeadingZeroIsDecimal",
                    {"bench", "--progress", "none", "--track", kTrack, "--fuel", "0100"},
                    0,
                    ">=100"},
        IntegerCase{"BenchFuelHugeNegative",
                    {"bench", "--progress", "none", "--track", kTrack, "--fuel", "-99999999999999999999"},
                    2,
                    kFuelRange + "'-99999999999999999999'"},
        IntegerCase{"BenchMemoryLimitNegative",
                    {"bench", "--progress", "none", "--track", kTrack, "--memory-limit", "-1"},
                    2,
                    kMemoryRange + "'-1'"},
        IntegerCase{"BenchSeedsLeadingZeroIsDecimal",
                    {"bench", "--progress", "none", "--track", kTrack, "--seeds", "010"},
                    0,
                    "total: 10 runs"},
        IntegerCase{"BenchSeedsNegative",
                    {"bench", "--progress", "none", "--track", kTrack, "--seeds", "-1"},
                    2,
                    "--seeds: expected a decimal integer from 1 to 18446744073709551615, not '-1'"},
        IntegerCase{"BenchNumVariablesLeadingZeroIsDecimal",
                    {"bench", "--progress", "none", "--num-variables", "050", "--ratios", "3:3:1"},
                    0,
                    "num_variables=50,clauses_to_variables_permille=3000"},
        IntegerCase{"BenchNumVariablesBeyondTheGenerator",
                    {"bench", "--progress", "none", "--num-variables", "2147483647", "--ratios", "3:3:1"},
                    2,
                    "--num-variables: expected a decimal integer from 1 to 2147483646, not '2147483647'"},
        IntegerCase{"BenchJobsZero",
                    {"bench", "--progress", "none", "--track", kTrack, "--jobs", "0"},
                    2,
                    "--jobs: expected a decimal integer from 1 to 1024, not '0'"},
        IntegerCase{"DemoJobsOctalLooking",
                    {"demo", "--jobs", "-010"},
                    2,
                    "--jobs: expected a decimal integer from 1 to 1024, not '-010'"}),
    [](const testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

}  // namespace
