// sat-host generate, through the real tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

// Runs the generate subcommand with real arguments and judges it by exit status, the two output
// streams and the file it leaves. The successful runs are held against the checked-in golden text,
// directly for the DIMACS form and through the solver for JSON. The refusals come last: one test
// guards an existing output file, and a table of bad inputs shares a single test body. Files go to
// the temporary folder under names that carry the process id, so test processes running side by
// side do not write over each other.
const std::string kZeroSeed(64, '0');

using tests::read_file;

// Reads from the same folder as the generator's golden test, so library and tool are held to the
// same text.
std::string golden(const std::string& name) {
  return read_file(std::string(BRENMAR_SOURCE_DIR) + "/tests/challenges/golden/" + name);
}

TEST(GenerateCommandTest, WritesTheGoldenInstanceToStandardOutputAndToAFile) {
  const std::string expected = golden("zero_seed_n20_p4267.cnf");
  // Keys in the other order: the comment carries the canonical form.
  const auto to_stdout = tests::run_sat_host(
      {"generate", "--seed", kZeroSeed, "--track", "clauses_to_variables_permille=4267,num_variables=20"});
  EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, expected);

  const tests::TempFolder temp("generate_command_test");
  const std::string path = temp.file("instance.cnf");
  const auto to_file = tests::run_sat_host(
      {"generate", "--seed", kZeroSeed, "--track", "num_variables=20,clauses_to_variables_permille=4267", "-o", path});
  EXPECT_EQ(to_file.exit_status, 0) << to_file.err;
  EXPECT_TRUE(to_file.out.empty());
  EXPECT_EQ(read_file(path), expected);
}

TEST(GenerateCommandTest, JsonFormSolvesLikeTheDimacsForm) {
  const tests::TempFolder temp("generate_command_test");
  const std::string stem = temp.file("instance");
  const std::vector<std::string> instance = {"--seed", kZeroSeed, "--track",
                                             "num_variables=20,clauses_to_variables_permille=4267"};
  std::vector<std::string> as_json = {"generate", "--format", "json", "-o", stem + ".json"};
  as_json.insert(as_json.end(), instance.begin(), instance.end());
  ASSERT_EQ(tests::run_sat_host(as_json).exit_status, 0);
  const std::string text = read_file(stem + ".json");
  EXPECT_EQ(text.rfind("{\"seed\": \"" + kZeroSeed + "\", \"num_variables\": 20, \"clauses\": [[", 0), 0u) << text;

  const std::string cnf = std::string(BRENMAR_SOURCE_DIR) + "/tests/challenges/golden/zero_seed_n20_p4267.cnf";
  const auto from_json = tests::run_sat_host({"solve", "--challenge", stem + ".json", "--json", "--in-process"});
  const auto from_cnf = tests::run_sat_host({"solve", "--cnf", cnf, "--json", "--in-process"});
  ASSERT_EQ(from_json.exit_status, 0) << from_json.err;
  const auto solutions = [](const std::string& out) { return out.substr(out.find("\"solutions\""), 120); };
  EXPECT_EQ(solutions(from_json.out), solutions(from_cnf.out));
}

// The checks run before the output is opened: a track that cannot be
// generated leaves an existing file as it was.
TEST(GenerateCommandTest, FailedTrackLeavesTheOutputUntouched) {
  const tests::TempFolder temp("generate_command_test");
  const std::string path = temp.file("kept.cnf");
  std::ofstream(path, std::ios::binary) << "kept\n";
  const auto run = tests::run_sat_host(
      {"generate", "--seed", kZeroSeed, "--track", "num_variables=0,clauses_to_variables_permille=4267", "-o", path});
  EXPECT_EQ(run.exit_status, 2) << run.err;
  EXPECT_EQ(read_file(path), "kept\n");
}

// The arguments leave out the subcommand, and the message is a fragment to be found in standard
// error.
struct FailureCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;

  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
  // object's bytes.
  friend void PrintTo(const FailureCase& entry, std::ostream* out) { *out << entry.name; }
};

class GenerateCommandFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(GenerateCommandFailureTest, ExitsTwoWithTheMessage) {
  std::vector<std::string> arguments = {"generate"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const auto run = tests::run_sat_host(arguments);
  EXPECT_EQ(run.exit_status, 2);
  // A refused run must not leave part of an instance on standard output.
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, GenerateCommandFailureTest,
    testing::Values(
        FailureCase{"NoVariables",
                    {"--seed", kZeroSeed, "--track", "num_variables=0,clauses_to_variables_permille=4267"},
                    "its low bound is not below its high bound"},
        FailureCase{"WrappingRange",
                    {"--seed", kZeroSeed, "--track", "num_variables=2147483647,clauses_to_variables_permille=0"},
                    "its low bound is not below its high bound"},
        FailureCase{"TooLarge",
                    {"--seed", kZeroSeed, "--track",
                     "num_variables=9223372036854775815,clauses_to_variables_permille=4294967295"},
                    "the product of the non-zero dimension lengths overflows the signed size type"},
        FailureCase{"BadTrack",
                    {"--seed", kZeroSeed, "--track", "num_variables=20"},
                    "a string of the form 'key=value,key=value'"},
        FailureCase{
            "ShortSeed", {"--seed", "00ff", "--track", "num_variables=20,clauses_to_variables_permille=1"}, "--seed"},
        FailureCase{"NoTrack", {"--seed", kZeroSeed}, "--track"},
        FailureCase{"UnwritableOutput",
                    {"--seed", kZeroSeed, "--track", "num_variables=20,clauses_to_variables_permille=1", "-o",
                     "/nonexistent-directory/out.cnf"},
                    "/nonexistent-directory/out.cnf"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
