// The result file of sat-host bench (--out) through the real tool: refused,
// replaced or resumed when it exists, untouched by a refused request, locked
// against a second writer, and holding only whole lines when the disk fills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/bench.hpp"
#include "tests/batch/result_files.hpp"

namespace {

using Json = nlohmann::json;
using tests::read_file;
using tests::write_file;

// The tests here run the bench command through the fixture's bench(), which puts "bench --progress
// none" ahead of the arguments, and then check the exit status, both output streams and the file
// left on disk. Most command lines are kBatch extended by with(), plus --out and the mode under
// test. Three suites take their cases from tables whose entries carry the expected message. Files
// live in the folder that SetUp makes for each test and TearDown removes, so one test's result
// file cannot meet another's.
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
// The ratios run from 3.5 to 4.5 in steps of 0.5, so 3.5, 4.0 and 4.5; with 3 seeds each that
// makes 9 runs. The counts expected below (9 lines, or 3 recorded and 6 to run) follow from this
// and change with it.
const std::vector<std::string> kBatch = {"--num-variables", "20", "--ratios", "3.5:4.5:0.5", "--seeds", "3"};

// The first list is taken by value, so a shared constant such as kBatch stays as it is and only
// the copy grows. The additions go to the end, after the batch's own options.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// insert() reports false for an index already in the set, and that fails the test here. Without
// this check a run recorded twice would vanish in the set, and comparing two sets would not show
// it.
std::set<std::uint64_t> indices(const std::vector<Json>& lines) {
  std::set<std::uint64_t> seen;
  for (const Json& line : lines) EXPECT_TRUE(seen.insert(line["index"].get<std::uint64_t>()).second) << line["index"];
  return seen;
}

class ResultFileTest : public tests::ResultFilesTest {};

TEST_F(ResultFileTest, AnOutWithLinesIsRefusedUntouchedAndReplacedWithForce) {
  write_file(path("out.jsonl"), "earlier results\n");
  const auto refused = bench(with(kBatch, {"--out", path("out.jsonl")}));
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("exists and is not empty; give --resume"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(path("out.jsonl")), "earlier results\n");

  const auto forced = bench(with(kBatch, {"--out", path("out.jsonl"), "--force"}));
  EXPECT_EQ(forced.exit_status, 0) << forced.err;
  // Three ratios times three seeds. The old text is not JSON, so read_result_lines would also fail
  // here if any of it had survived --force.
  EXPECT_EQ(indices(tests::read_result_lines(path("out.jsonl"))).size(), 9u);
}

// One request that must be refused, with a part of the message it must give. The name also ends
// the test's name, so it has to be unique and made of letters and digits. The flag comes last with
// a default, so entries that need gnuplot's absence are the only ones to mention it.
struct RefusedRequest {
  std::string name;
  std::vector<std::string> arguments;  // besides --out; "DIR" stands for the test's folder
  std::string message;
  bool without_gnuplot = false;  // PATH without gnuplot

  // GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const RefusedRequest& entry, std::ostream* out) { *out << entry.name; }
};

// ResultFilesTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RefusedRequestTest : public tests::ResultFilesTest, public testing::WithParamInterface<RefusedRequest> {};

// Every check comes before the result file is opened: a refused request
// leaves an existing file as it was, even with --force, and creates none.
TEST_P(RefusedRequestTest, LeavesTheOutAsItWas) {
  std::vector<std::string> arguments;
  for (std::string argument : GetParam().arguments) {
    // The folder exists only once SetUp has run, long after the table was built, so the entries
    // carry a marker that is replaced here: "DIR/plot.jpg" becomes folder_ followed by
    // "/plot.jpg".
    if (argument.starts_with("DIR")) argument = folder_ + argument.substr(3);
    arguments.push_back(argument);
  }
  // A copy, because the pointer from getenv may no longer hold the old value after the setenv
  // below.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The test's folder holds no programs, so a search through this PATH finds no gnuplot. The last
  // argument lets setenv overwrite the present value. Both runs must come before PATH is put back,
  // and the checks wait until after that.
  if (GetParam().without_gnuplot) ::setenv("PATH", folder_.c_str(), 1);
  write_file(path("kept.jsonl"), "earlier results\n");
  // --force rules out the refusal for a file that is not empty, so the request itself has to be
  // what stops the run. The second run needs no --force, since its file does not exist.
  const auto existing = bench(with(arguments, {"--out", path("kept.jsonl"), "--force"}));
  const auto fresh = bench(with(arguments, {"--out", path("fresh.jsonl")}));
  ::setenv("PATH", saved_path.c_str(), 1);

  for (const tests::ToolRun& run : {existing, fresh}) {
    EXPECT_EQ(run.exit_status, 2) << run.out;
    // The status alone would also be met by a refusal for some other reason; the message ties it
    // to the case.
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  }
  EXPECT_EQ(read_file(path("kept.jsonl")), "earlier results\n");
  EXPECT_FALSE(std::filesystem::exists(path("fresh.jsonl")));
}

// In GnuplotMissing the plot's name ends in .png and so meets the rule that PlotName breaks, which
// leaves the missing program as the thing to report. The lambda turns each entry's name into the
// end of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequestTest,
    testing::Values(
        RefusedRequest{
            "ModuleMissing", {"--track", kEasy, "--module", "/nonexistent/brenmar.so"}, "cannot load module"},
        RefusedRequest{"PlotName", {"--track", kEasy, "--plot", "DIR/plot.jpg"}, "must end in .png or .svg"},
        RefusedRequest{
            "GnuplotMissing", {"--track", kEasy, "--plot", "DIR/plot.png"}, "gnuplot is not installed", true},
        RefusedRequest{
            "BadTrack", {"--track", "num_variables=0,clauses_to_variables_permille=1"}, "1 <= num_variables"},
        RefusedRequest{"UnreadableCnfDir", {"--cnf-dir", "DIR/none"}, "cannot read the folder"}),
    [](const auto& info) { return info.param.name; });

// A shared lock is held as well as an exclusive one: a writer that asked for
// a shared lock only would get past a shared holder.
TEST_F(ResultFileTest, ASecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  write_file(path("out.jsonl"), "");
  for (const int kind : {LOCK_EX, LOCK_SH}) {
    const int held = ::open(path("out.jsonl").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, kind), 0);
    for (const char* mode : {"--force", "--resume"}) {
      const auto second = bench(with(kBatch, {"--out", path("out.jsonl"), mode}));
      EXPECT_EQ(second.exit_status, 2) << mode << (kind == LOCK_SH ? " beside a shared lock" : "");
      EXPECT_NE(second.err.find("another process is writing this result file"), std::string::npos) << second.err;
    }
    EXPECT_EQ(read_file(path("out.jsonl")), "");
    ::close(held);
  }
  EXPECT_EQ(bench(with(kBatch, {"--out", path("out.jsonl")})).exit_status, 0);
}

TEST_F(ResultFileTest, ResumeKeepsTheLinesRunsOnlyTheMissingOnesAndSummarisesAll) {
  // --no-times keeps measured times out of the output; they differ from run to run and would spoil
  // the comparisons of summaries below.
  const auto whole = bench(with(kBatch, {"--no-times", "--out", path("whole.jsonl")}));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const std::string text = read_file(path("whole.jsonl"));
  // Three whole lines and a line cut off by an earlier writer's end.
  std::size_t cut = 0;
  // Each step finds the next line feed and moves one past it, so after three steps cut is the
  // offset at which the fourth line starts.
  for (int i = 0; i < 3; ++i) cut = text.find('\n', cut) + 1;
  const std::string kept = text.substr(0, cut);
  // The first 40 characters of the fourth line, without its line feed, stand for the write that
  // was cut off.
  write_file(path("part.jsonl"), kept + text.substr(cut, 40));

  const auto resumed = bench(with(kBatch, {"--no-times", "--jobs", "2", "--out", path("part.jsonl"), "--resume"}));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  // The cut line does not count as recorded: 9 runs less 3 whole lines leave 6.
  EXPECT_NE(resumed.out.find("3 run(s) already recorded, 6 to run"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.err.find("dropping an unfinished last line"), std::string::npos) << resumed.err;
  EXPECT_EQ(tests::summary_part(resumed.out), tests::summary_part(whole.out));
  const std::string after = read_file(path("part.jsonl"));
  // The kept lines must still be there byte for byte, with the new ones after them.
  EXPECT_EQ(after.substr(0, kept.size()), kept);
  // Two jobs may finish in another order than one, so the files are compared by their sets of
  // indices and not as text.
  EXPECT_EQ(indices(tests::read_result_lines(path("part.jsonl"))),
            indices(tests::read_result_lines(path("whole.jsonl"))));

  // Nothing left to run: the same summary again, the file as it was.
  const auto again = bench(with(kBatch, {"--no-times", "--out", path("part.jsonl"), "--resume"}));
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(tests::summary_part(again.out), tests::summary_part(whole.out));
  EXPECT_EQ(read_file(path("part.jsonl")), after);
}

struct ResumeRefusal {
  std::string name;
  std::vector<std::string> arguments;  // the command that resumes
  std::string message;

  friend void PrintTo(const ResumeRefusal& entry, std::ostream* out) { *out << entry.name; }
};

class ResumeRefusalTest : public tests::ResultFilesTest, public testing::WithParamInterface<ResumeRefusal> {};

// The file to resume holds the first two lines of shard 0/2 of the batch,
// then, for some cases, a line that does not belong.
TEST_P(ResumeRefusalTest, RefusesAndLeavesTheFile) {
  ASSERT_EQ(bench(with(kBatch, {"--shard", "0/2", "--out", path("shard.jsonl")})).exit_status, 0);
  std::string text = read_file(path("shard.jsonl"));
  // The inner find gives the end of the first line and the outer one the end of the second; the
  // last + 1 takes in its line feed. In "ab\ncd\nef" these are 2 and 5, so the text is cut to 6
  // characters, "ab\ncd\n".
  const std::size_t second_end = text.find('\n', text.find('\n') + 1) + 1;
  text.resize(second_end);
  if (GetParam().name == "RunTwice") text += text.substr(0, text.find('\n') + 1);
  // A valid JSON object, so it passes the parser and is refused for the key it lacks.
  if (GetParam().name == "NotAResultLine") text += "{\"note\": \"written by hand\"}\n";
  write_file(path("shard.jsonl"), text);

  const auto run = bench(with(GetParam().arguments, {"--out", path("shard.jsonl"), "--resume"}));
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(read_file(path("shard.jsonl")), text);
}

// The first three cases change the command and leave the file in order; the last two repeat the
// file's own command and spoil the file instead. Their names are compared in the test body, so
// renaming one there or here alone would drop the spoiling line. kBatch is defined earlier in the
// same source file and is therefore ready when this table is built.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeRefusalTest,
    testing::Values(ResumeRefusal{"OtherFuelBudget", with(kBatch, {"--shard", "0/2", "--fuel", "1000000"}),
                                  ":1 is of batch "},
                    ResumeRefusal{"OtherBaseSeed", with(kBatch, {"--shard", "0/2", "--base-seed", "01"}),
                                  "--resume carries on the same batch only"},
                    ResumeRefusal{"OtherShard", with(kBatch, {"--shard", "1/2"}), "which is not in shard 1/2"},
                    ResumeRefusal{"RunTwice", with(kBatch, {"--shard", "0/2"}), ":3: the same run as"},
                    ResumeRefusal{"NotAResultLine", with(kBatch, {"--shard", "0/2"}),
                                  ":3: the key \"track\" is missing; cannot resume"}),
    [](const auto& info) { return info.param.name; });

struct FullDisk {
  std::string name;
  std::string file_size_limit;  // bytes, for prlimit; empty for none
  std::string message;

  friend void PrintTo(const FullDisk& entry, std::ostream* out) { *out << entry.name; }
};

class FullDiskTest : public tests::ResultFilesTest, public testing::WithParamInterface<FullDisk> {};

// With one job, the run whose line fails to be written is the last to start.
TEST_P(FullDiskTest, StopsAtTheFirstFailedWriteKeepingWholeLines) {
  const std::string out = path("out.jsonl");
  const std::vector<std::string> batch = {"--num-variables", "20", "--ratios",  "3.5:4.5:0.5",
                                          "--seeds",         "10", "--no-times"};
  std::vector<std::string> arguments = with(batch, {"--jobs", "1", "--out", out});
  arguments.insert(arguments.begin(), {"bench", "--progress", "none"});
  tests::ToolRun run;
  if (GetParam().file_size_limit.empty()) {
    run = tests::run_sat_host(arguments);
  } else {
    arguments.insert(arguments.begin(), {"--fsize=" + GetParam().file_size_limit, "--", BRENMAR_SAT_HOST_PATH});
    run = tests::run_program("/usr/bin/prlimit", arguments);
  }
  EXPECT_EQ(run.exit_status, host::kWriteFailedStatus) << run.out << run.err;
  EXPECT_NE(run.err.find("writing the result file failed: " + GetParam().message), std::string::npos) << run.err;

  const std::uint64_t kept = tests::read_result_lines(out).size();
  const std::string stopped = "it keeps " + std::to_string(kept) +
                              " whole line(s), 1 finished run(s) could not be "
                              "written and " +
                              std::to_string(30 - kept - 1) + " did not start";
  EXPECT_NE(run.out.find(stopped), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("total: " + std::to_string(kept) + " runs"), std::string::npos) << run.out;

  // With room again, --resume completes the batch.
  EXPECT_GT(kept, 0u);
  const auto resumed = bench(with(batch, {"--out", out, "--resume"}));
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  const auto whole = bench(with(batch, {"--out", path("whole.jsonl")}));
  EXPECT_EQ(tests::summary_part(resumed.out), tests::summary_part(whole.out));
  EXPECT_EQ(tests::read_result_lines(out).size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest, testing::Values(FullDisk{"FileSizeLimit", "6000", "File too large"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
