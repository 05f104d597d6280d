// A result line is checked against what it claims before report counts it,
// bench --resume keeps it or replay runs it: lines of a real batch, edited in
// the test's temporary folder, are refused by all three, naming the line and
// the field; lines written before lines carried plan facts are read by
// report with one note and refused by --resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tests::contains;

const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
// Eight clauses per variable: no assignment satisfies it, so its runs end unsolved in every build.
const std::string kUnsolved = "num_variables=30,clauses_to_variables_permille=8000";

std::vector<Json> read_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

void write_lines(const std::string& path, const std::vector<Json>& lines) {
  std::string text;
  for (const Json& line : lines) text += line.dump() + "\n";
  tests::write_file(path, text);
}

// The batch every case edits: two tracks, two seeds each, the easy one's runs
// solved and the other's not, whatever the build's fuel figures.
std::vector<std::string> batch_arguments(const std::string& out) {
  std::vector<std::string> arguments = {"bench", "--track", kEasy, "--track", kUnsolved, "--seeds", "2"};
  for (const char* word : {"--progress", "none", "--jobs", "2", "--out"}) arguments.push_back(word);
  arguments.push_back(out);
  return arguments;
}

class LineClaimsTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto run = tests::run_sat_host(batch_arguments(path("results.jsonl")));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    lines_ = read_lines(path("results.jsonl"));
    ASSERT_EQ(lines_.size(), 4u);
    // Written as the runs ended; the cases pick lines by their index.
    std::sort(lines_.begin(), lines_.end(), [](const Json& a, const Json& b) { return a["index"] < b["index"]; });
  }

  std::string path(const std::string& name) const { return temp_.file(name); }

  tests::TempFolder temp_{"line_claims_test"};
  std::vector<Json> lines_;
};

struct ForgedLine {
  std::string name;
  std::function<void(std::vector<Json>& lines)> edit;
  std::string field;  // the refusal names "field \"<field>\"" or the contradiction
};

class ForgedLineTest : public LineClaimsTest, public testing::WithParamInterface<ForgedLine> {};

TEST_P(ForgedLineTest, IsRefusedByReportResumeAndReplay) {
  GetParam().edit(lines_);
  const std::string forged = path("forged.jsonl");
  write_lines(forged, lines_);
  std::vector<std::string> resume = batch_arguments(forged);
  resume.push_back("--resume");
  const std::vector<std::vector<std::string>> commands = {
      {"report", forged}, resume, {"replay", forged, "--progress", "none"}};
  for (const auto& command : commands) {
    const auto run = tests::run_sat_host(command);
    EXPECT_EQ(run.exit_status, 2) << command[0] << "\n" << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "forged.jsonl:")) << command[0] << "\n" << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().field)) << command[0] << "\n" << run.err;
    if (command[0] == "bench") EXPECT_EQ(read_lines(forged), lines_) << "the refused file is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ForgedLineTest,
    testing::Values(ForgedLine{"ASolveNeverMade",
                               [](std::vector<Json>& lines) {
                                 for (Json& line : lines) {
                                   if (line["solved"] == false) {
                                     line["solved"] = true;
                                     return;
                                   }
                                 }
                                 throw std::runtime_error("no unsolved line");
                               },
                               "field \"solved\": true contradicts satisfies false"},
                    ForgedLine{"ASolutionTextOfAnotherDigest",
                               [](std::vector<Json>& lines) {
                                 Json& line = lines.at(0);
                                 line["solution_texts"][0] = line["solution_texts"].back();
                               },
                               "field \"solution_texts[0]\": its digest is not solution_sha256[0]"},
                    ForgedLine{"ARunMovedToTheOtherTrack",
                               [](std::vector<Json>& lines) {
                                 lines.at(0)["track"] = lines.at(2)["track"];
                                 lines.erase(lines.begin() + 1, lines.end());
                               },
                               "field \"seed\": run 0 of track"},
                    ForgedLine{"AnotherSeed",
                               [](std::vector<Json>& lines) { lines.at(0)["seed"] = lines.at(1)["seed"]; },
                               "field \"seed\""},
                    ForgedLine{"AnIndexShiftedByOne",
                               [](std::vector<Json>& lines) {
                                 lines.at(3)["index"] = 2;
                                 lines.erase(lines.begin() + 2);
                               },
                               "field \"index\": 2 is not instance 1 * seeds 2 + run 1"},
                    ForgedLine{"ATimedOutRunWithAResult",
                               [](std::vector<Json>& lines) {
                                 lines.at(0)["outcome"] = "timed_out";
                                 lines.at(0)["time_limit_seconds"] = 1;
                               },
                               "fields \"outcome\" and \"result\" contradict each other"},
                    ForgedLine{"AnIsolationOfNoKnownForm",
                               [](std::vector<Json>& lines) { lines.at(1)["isolate"] = "thread"; },
                               "field \"isolate\": expected \"run\" or \"worker\", not \"thread\""}),
    [](const testing::TestParamInfo<ForgedLine>& info) { return info.param.name; });

TEST_F(LineClaimsTest, ResumeRefusesWhatReportWouldRefuse) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    const char* message;
  };
  for (const Case& c : {Case{"batch_runs", "batch_runs", 5, "says its batch has 5 runs, this command's batch has 4"},
                        Case{"shard", "shard", "0/2", "is of shard 0/2, this command's shard is 0/1"}}) {
    auto lines = lines_;
    lines.at(0)[c.key] = c.value;
    write_lines(path("edited.jsonl"), lines);
    std::vector<std::string> resume = batch_arguments(path("edited.jsonl"));
    resume.push_back("--resume");
    const auto run = tests::run_sat_host(resume);
    EXPECT_EQ(run.exit_status, 2) << c.name << run.out << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << c.name << run.err;
  }
}

TEST_F(LineClaimsTest, OldLinesAreReadByReportWithOneNoteAndRefusedByResume) {
  for (Json& line : lines_) {
    for (const char* fact : {"base_seed", "seeds", "instance"}) line.erase(fact);
  }
  write_lines(path("old.jsonl"), lines_);
  const auto report = tests::run_sat_host({"report", path("old.jsonl")});
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_TRUE(contains(report.err, "note: 4 line(s) carry no plan facts")) << report.err;
  EXPECT_EQ(tests::count_lines(report.err), 1u) << report.err;

  std::vector<std::string> resume = batch_arguments(path("old.jsonl"));
  resume.push_back("--resume");
  const auto resumed = tests::run_sat_host(resume);
  EXPECT_EQ(resumed.exit_status, 2) << resumed.out << resumed.err;
  EXPECT_TRUE(contains(resumed.err, "old.jsonl:1: the line carries no plan facts")) << resumed.err;

  // The genuine lines, with their plan facts, go through all three.
  std::vector<std::string> genuine = batch_arguments(path("results.jsonl"));
  genuine.push_back("--resume");
  EXPECT_EQ(tests::run_sat_host(genuine).exit_status, 0);
  EXPECT_EQ(tests::run_sat_host({"report", path("results.jsonl")}).exit_status, 0);
  const auto replayed = tests::run_sat_host({"replay", path("results.jsonl"), "--progress", "none"});
  EXPECT_EQ(replayed.exit_status, 0) << replayed.out << replayed.err;
}

TEST_F(LineClaimsTest, EveryLineCarriesThePlanFactsItsIndexAndSeedFollowFrom) {
  for (const Json& line : lines_) {
    EXPECT_EQ(line["base_seed"], std::string(64, '0'));
    EXPECT_EQ(line["seeds"], 2);
    EXPECT_EQ(line["index"], line["instance"].get<std::uint64_t>() * 2 + line["run"].get<std::uint64_t>());
  }
}

TEST_F(LineClaimsTest, ReportRecomputesTheBatchIdentityWhenEveryLineIsPresent) {
  // Each line agrees with itself and with its plan; together they are not the batch they name.
  for (Json& line : lines_) line["fuel_budget"] = 100001;
  write_lines(path("forged.jsonl"), lines_);
  const auto run = tests::run_sat_host({"report", path("forged.jsonl")});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(contains(run.err, "forged.jsonl:1: field \"batch_id\" " + lines_.at(0)["batch_id"].get<std::string>() +
                                    " is not the identity of the batch its lines make up"))
      << run.err;
}

}  // namespace
