// sat-host replay through the real tool and the real module: a batch's
// results replay in agreement, an altered line is named alone, the sample
// follows its rule, file challenges are read again, and lines that cannot be
// replayed end with status 2 before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/sha256.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;

// 20 variables at 3000 permille make 60 clauses; the harder track has 30 at 4300, which makes 129.
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kHard = "num_variables=30,clauses_to_variables_permille=4300";

using tests::read_file;
using tests::write_file;

std::vector<Json> read_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

// dump without an indent puts no newline inside an object, so each result stays on one line. The
// ordered JSON type keeps the keys in the order they were read, so a rewritten file differs just
// where a test changed it.
void write_lines(const std::string& path, const std::vector<Json>& lines) {
  std::string text;
  for (const Json& line : lines) text += line.dump() + "\n";
  write_file(path, text);
}

using tests::contains;

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // rfind from position 0 can match at the start alone, so a prefix later in the line does not
    // count.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

class ReplayTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Puts the subcommand and common options before the caller's arguments. It returns void because
  // ASSERT_EQ leaves by a plain return; a failed batch is reported here with the tool's own error
  // text.
  void bench(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"bench", "--progress", "none", "--jobs", "2"});
    const auto run = tests::run_sat_host(arguments);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  // Hands the exit status back unchecked, since tests expect 0 for agreement, 1 for a disagreement
  // and 2 for lines that cannot be replayed.
  tests::ToolRun replay(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"replay", "--progress", "none", "--jobs", "2"});
    return tests::run_sat_host(arguments);
  }

  tests::TempFolder temp_{"replay_test"};
  std::string folder_ = temp_.path().string();
};

TEST_F(ReplayTest, ABatchReplaysInAgreementAndReportShowsIt) {
  // Two tracks with three seeds each give the six runs counted below.
  bench({"--track", kEasy, "--track", kHard, "--seeds", "3", "--out", path("results.jsonl")});
  const auto run = replay({path("results.jsonl"), "--out", path("agreement.jsonl")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "replay: 6 of 6 run(s) agree\n")) << run.out;

  const auto original = read_lines(path("results.jsonl"));
  const auto agreement = read_lines(path("agreement.jsonl"));
  ASSERT_EQ(agreement.size(), original.size());
  for (std::size_t i = 0; i < agreement.size(); ++i) {
    // replayed_line counts from 1. Going by position also checks that agreements are written in
    // the order of the lines replayed, even with two jobs.
    EXPECT_EQ(agreement[i]["replayed_line"], i + 1);
    EXPECT_EQ(agreement[i]["index"], original[i]["index"]);
    EXPECT_EQ(agreement[i]["run"], original[i]["run"]);
    EXPECT_EQ(agreement[i]["agrees"], true);
    // An agreeing run carries an empty array, not a missing key.
    EXPECT_EQ(agreement[i]["mismatches"], Json::array());
    EXPECT_EQ(agreement[i]["fuel_used"], original[i]["fuel_used"]);
  }
  // The agreement file is itself a file of result lines, so report can sum it up like a batch and
  // add the replay's count.
  const auto report = tests::run_sat_host({"report", path("agreement.jsonl")});
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_TRUE(contains(report.out, "total: 6 runs")) << report.out;
  EXPECT_TRUE(contains(report.out, "replay: 6 of 6 run(s) agree\n")) << report.out;

  // Runs that ended without returning replay in agreement too.
  bench({"--track", kHard, "--seeds", "2", "--fuel", "500", "--out", path("exhausted.jsonl")});
  // No fuel option is passed here, so the batch's limit of 500 has to come from the lines for the
  // runs to end the same way.
  const auto exhausted = replay({path("exhausted.jsonl")});
  EXPECT_EQ(exhausted.exit_status, 0) << exhausted.out << exhausted.err;
  EXPECT_TRUE(contains(exhausted.out, "replay: 2 of 2 run(s) agree\n")) << exhausted.out;
}

TEST_F(ReplayTest, OneAlteredLineIsNamedAndNoOther) {
  bench({"--track", kEasy, "--track", kHard, "--seeds", "3", "--out", path("results.jsonl")});
  auto lines = read_lines(path("results.jsonl"));
  Json& altered = lines.at(3);
  // The true fuel is kept before it is overwritten, because the replay will measure it again: the
  // certificate then says fuel + 1 and this run says fuel.
  const std::int64_t fuel = altered["fuel_used"].get<std::int64_t>();
  altered["fuel_used"] = fuel + 1;
  write_lines(path("altered.jsonl"), lines);

  const auto run = replay({path("altered.jsonl"), "--out", path("agreement.jsonl")});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string expected = "line 4 (index " + altered["index"].dump() + "): fuel_used: certificate " +
                               std::to_string(fuel + 1) + ", this run " + std::to_string(fuel);
  EXPECT_EQ(lines_starting(run.out, "line "), std::vector<std::string>{expected}) << run.out;
  EXPECT_TRUE(contains(run.out, "replay: 5 of 6 run(s) agree, 1 disagree\n")) << run.out;

  const auto agreement = read_lines(path("agreement.jsonl"));
  for (const Json& line : agreement) EXPECT_EQ(line["agrees"], line["replayed_line"] != 4) << line.dump();
  // Both values are strings, though fuel_used is a number in the result line.
  EXPECT_EQ(agreement.at(3)["mismatches"], Json::array({Json{{"field", "fuel_used"},
                                                             {"certificate", std::to_string(fuel + 1)},
                                                             {"this_run", std::to_string(fuel)}}}));
  const auto report = tests::run_sat_host({"report", path("agreement.jsonl")});
  EXPECT_TRUE(contains(report.out, "agreement.jsonl:4: fuel_used: certificate " + std::to_string(fuel + 1)))
      << report.out;
  EXPECT_TRUE(contains(report.out, "replay: 5 of 6 run(s) agree, 1 disagree\n")) << report.out;
}

TEST_F(ReplayTest, TheSampleIsTheRunsWithTheSmallestKeysWhateverTheLineOrder) {
  // Two tracks with four seeds each give eight runs to draw from.
  bench({"--track", kEasy, "--track", kHard, "--seeds", "4", "--out", path("results.jsonl")});
  auto lines = read_lines(path("results.jsonl"));
  // The rule as documented: the K smallest SHA-256 hex digests of "<seed>:<index>".
  std::vector<std::pair<std::string, std::uint64_t>> keyed;
  // The 7 in the digest's input is the --sample-seed passed below. The hex digests have equal
  // length, so sorting them as text orders them by value, and the first three pairs are the
  // sample.
  for (const Json& line : lines) {
    const std::uint64_t index = line["index"].get<std::uint64_t>();
    keyed.emplace_back(host::sha256_hex("7:" + std::to_string(index)), index);
  }
  std::sort(keyed.begin(), keyed.end());
  const std::set<std::uint64_t> expected = {keyed[0].second, keyed[1].second, keyed[2].second};

  // Reversing eight lines moves each run to another place while its index stays, so a rule that
  // used line numbers would work from other keys.
  std::reverse(lines.begin(), lines.end());
  write_lines(path("reversed.jsonl"), lines);
  for (const std::string& file : {path("results.jsonl"), path("reversed.jsonl")}) {
    const auto run = replay({file, "--sample", "3", "--sample-seed", "7", "--out", path("agreement.jsonl")});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "sample: 3 of 8 run(s)")) << run.out;
    // A set, because the rule tested is which runs are chosen, not the order they are written in.
    std::set<std::uint64_t> chosen;
    for (const Json& line : read_lines(path("agreement.jsonl"))) chosen.insert(line["index"].get<std::uint64_t>());
    EXPECT_EQ(chosen, expected) << file;
  }
}

TEST_F(ReplayTest, FileChallengesAreReadAgainAndChecked) {
  std::filesystem::create_directory(path("cnfs"));
  std::filesystem::copy_file(std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/satlib-uf20-01.cnf",
                             path("cnfs/a.cnf"));
  std::filesystem::copy_file(std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/messy-n40.cnf",
                             path("cnfs/b.cnf"));
  bench({"--cnf-dir", path("cnfs"), "--seeds", "2", "--out", path("results.jsonl")});
  // The lines name the files as the batch did; --root is the folder they lie in.
  const auto agreed = replay({path("results.jsonl"), "--root", folder_});
  EXPECT_EQ(agreed.exit_status, 0) << agreed.out << agreed.err;
  EXPECT_TRUE(contains(agreed.out, "replay: 4 of 4 run(s) agree\n")) << agreed.out;

  // The file changed since the batch: its runs disagree on the clauses' digest.
  std::string text = read_file(path("cnfs/a.cnf"));
  const std::size_t header = text.find("p cnf");
  text.replace(header, text.find('\n', header) - header, "p cnf 20 92\n-1 -2 -3 0");
  write_file(path("cnfs/a.cnf"), text);
  const auto changed = replay({path("results.jsonl"), "--root", folder_});
  EXPECT_EQ(changed.exit_status, 1) << changed.out << changed.err;
  const auto named = lines_starting(changed.out, "line ");
  EXPECT_FALSE(named.empty()) << changed.out;
  EXPECT_TRUE(contains(changed.out, ": num_clauses: certificate 91, this run 92")) << changed.out;
  EXPECT_TRUE(contains(changed.out, "replay: 2 of 4 run(s) agree, 2 disagree\n")) << changed.out;

  std::filesystem::remove(path("cnfs/a.cnf"));
  const auto missing = replay({path("results.jsonl"), "--root", folder_});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_TRUE(contains(missing.err, "cannot read the challenge")) << missing.err;
  EXPECT_TRUE(missing.out.empty()) << missing.out;
}

TEST_F(ReplayTest, LinesThatCannotBeReplayedStopItBeforeAnyRun) {
  bench({"--track", kEasy, "--seeds", "2", "--out", path("results.jsonl")});
  auto lines = read_lines(path("results.jsonl"));
  // The second line is the incomplete one, so the first is fit to replay and the tool must check
  // them all before starting.
  lines.at(1).erase("clauses_sha256");
  write_lines(path("incomplete.jsonl"), lines);
  write_file(path("not-json.jsonl"), read_file(path("results.jsonl")) + "{\n");
  // 1e999 is well-formed JSON but too large for a double, which the JSON library reports with a
  // different exception than a syntax error. Both must end in the same message.
  write_file(path("huge-number.jsonl"), read_file(path("results.jsonl")) + "{\"fuel_used\": 1e999}\n");
  const std::string copy = path("copy.so");
  // One zero byte at the end changes the file's SHA-256 but leaves the module loadable, because
  // the loader reads what the headers name. The last replay below depends on that.
  write_file(copy, read_file(BRENMAR_MODULE_PATH) + std::string(1, '\0'));

  // Pairs the arguments after the common options with text that must appear in the error output;
  // each names the file, and the line too where one is at fault.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{path("incomplete.jsonl")}, "incomplete.jsonl:2: missing field \"clauses_sha256\""},
      {{path("not-json.jsonl")}, "not-json.jsonl:3: not a JSON result line"},
      {{path("huge-number.jsonl")}, "huge-number.jsonl:3: not a JSON result line"},
      {{path("results.jsonl"), "--module", copy}, "results.jsonl:1: the certificate was made by another module build"},
      {{path("none.jsonl")}, "none.jsonl: cannot open"},
  };
  for (const auto& [arguments, expected] : cases) {
    const auto run = replay(arguments);
    EXPECT_EQ(run.exit_status, 2) << expected;
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // The same copy that was refused above now runs: the differing digest becomes a note instead of
  // a mismatch, so the status is 0.
  const auto any = replay({path("results.jsonl"), "--module", copy, "--any-module"});
  EXPECT_EQ(any.exit_status, 0) << any.out << any.err;
  EXPECT_TRUE(contains(any.out, "note: module_sha256")) << any.out;
}

TEST_F(ReplayTest, RunsTheirTimeLimitEndedReplayWithoutItAndACappedRerunIsNotChecked) {
  const std::string big = "num_variables=200000,clauses_to_variables_permille=4200";
  bench({"--track", kEasy, "--track", big, "--timeout", "0.2", "--out", path("results.jsonl")});
  const auto lines = read_lines(path("results.jsonl"));
  ASSERT_EQ(lines.at(1)["outcome"], "timed_out");

  const auto run = replay({path("results.jsonl"), "--out", path("agreement.jsonl")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "compared for 1 run(s): every field of the re-run")) << run.out;
  EXPECT_TRUE(contains(run.out, "compared for 1 run(s): the inputs, and the recordings as the first recordings"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "replay: 2 of 2 run(s) agree\n")) << run.out;

  // The replay's own cap stops the long re-run: not checked, status 3, and
  // report counts it as not replayed.
  const auto capped = replay({path("results.jsonl"), "--timeout", "0.05", "--out", path("capped.jsonl")});
  EXPECT_EQ(capped.exit_status, 3) << capped.out << capped.err;
  EXPECT_TRUE(contains(capped.out, "line 2 (index 1): not checked: the re-run was stopped by --timeout 0.05\n"))
      << capped.out;
  EXPECT_TRUE(contains(capped.out, "replay: 1 of 1 run(s) agree, 1 not checked (stopped by --timeout 0.05)\n"))
      << capped.out;
  const auto agreement = read_lines(path("capped.jsonl"));
  ASSERT_EQ(agreement.size(), 2u);
  EXPECT_FALSE(agreement.at(1).contains("agrees"));
  const auto report = tests::run_sat_host({"report", path("capped.jsonl")});
  EXPECT_TRUE(contains(report.out, "replay: 1 of 1 run(s) agree\n")) << report.out;
  const auto page = tests::run_sat_host(
      {"report", path("results.jsonl"), "--html", path("page.html"), "--replay", path("capped.jsonl")});
  EXPECT_EQ(page.exit_status, 0) << page.err;

  // A disagreement outweighs what was not checked.
  auto altered = lines;
  altered.at(0)["fuel_used"] = altered.at(0)["fuel_used"].get<std::int64_t>() + 1;
  write_lines(path("altered.jsonl"), altered);
  const auto both = replay({path("altered.jsonl"), "--timeout", "0.05"});
  EXPECT_EQ(both.exit_status, 1) << both.out << both.err;
}

}  // namespace
