// --isolate through the real tool and the real module: the header names the
// form a batch runs in and every line carries it as `isolate`, beside the
// provenance; since the form is how a batch was run and not what it is, a
// file written in one form resumes, merges with its other shards, compares
// as one batch and replays in the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/default_isolation.hpp"
#include "tests/batch/result_files.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tests::contains;

const std::vector<std::string> kBatch = {"--num-variables", "20",     "--ratios", "3.5:4.5:0.5", "--seeds", "3",
                                         "--no-times",      "--jobs", "2"};

const std::string kRunLine = "isolate: run (every run in a process of its own)\n";
const std::string kWorkerLine =
    "isolate: worker (each worker calls the module itself, run after run; a run that ends its process costs a fresh "
    "worker)\n";
const std::string kForcedRunLine =
    "isolate: run (every run in a process of its own: a resident-set limit needs one; --isolate worker was asked "
    "for)\n";

std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// In the order of their keys as written.
std::vector<Json> ordered_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

class IsolationTest : public tests::ResultFilesTest {
 protected:
  // bench, failing the test unless it exits 0.
  tests::ToolRun bench_ok(const std::vector<std::string>& arguments) {
    tests::ToolRun run = bench(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    return run;
  }
};

struct HeaderCase {
  std::string name;
  std::vector<std::string> arguments;  // besides the batch and --out
  std::string header_line;
  std::string key;  // every line's `isolate`

  friend void PrintTo(const HeaderCase& entry, std::ostream* out) { *out << entry.name; }
};

class IsolationHeaderTest : public IsolationTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(IsolationHeaderTest, NamesTheFormTheBatchRunsInOnceAfterTheJobsAndLimitsAndOnEveryLine) {
  const auto run = bench_ok(with(kBatch, with(GetParam().arguments, {"--out", path("results.jsonl")})));
  const std::vector<std::string> header = text_lines(run.out);
  const auto line = std::find(header.begin(), header.end(), GetParam().header_line);
  ASSERT_NE(line, header.end()) << run.out;
  EXPECT_EQ(
      std::count_if(header.begin(), header.end(), [](const std::string& text) { return text.starts_with("isolate:"); }),
      1)
      << run.out;
  ASSERT_NE(line, header.begin());
  const std::string& above = *(line - 1);
  EXPECT_TRUE(above.starts_with("limits: ") || above.starts_with("jobs: ")) << run.out;

  const std::vector<Json> lines = ordered_lines(path("results.jsonl"));
  ASSERT_EQ(lines.size(), 9u);
  for (const Json& result : lines) {
    EXPECT_EQ(result["isolate"], GetParam().key) << result.dump();
    // With the provenance: right after the command line that made the batch.
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    const auto at = std::find(keys.begin(), keys.end(), "isolate");
    ASSERT_NE(at, keys.end());
    ASSERT_NE(at, keys.begin());
    EXPECT_EQ(*(at - 1), "command_line");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IsolationHeaderTest,
    testing::Values(
        HeaderCase{"Run", {"--isolate", "run"}, kRunLine, "run"},
        HeaderCase{"Worker", {"--isolate", "worker"}, kWorkerLine, "worker"},
        // The kernel's figures of a process are what a resident-set limit measures.
        HeaderCase{"WorkerWithAResidentSetLimit", {"--isolate", "worker", "--rss-limit", "8Gi"}, kForcedRunLine, "run"},
        HeaderCase{"RunWithAResidentSetLimit", {"--isolate", "run", "--rss-limit", "8Gi"}, kRunLine, "run"},
        HeaderCase{"Default",
                   {},
                   host::kDefaultIsolation == host::Isolation::worker ? kWorkerLine : kRunLine,
                   host::isolation_name(host::kDefaultIsolation)}),
    [](const auto& info) { return info.param.name; });

struct ResumeCase {
  std::string name;
  std::string written;       // the form of the kept lines
  std::string resumed;       // the form of the resuming command
  bool older_lines = false;  // the kept lines lack `isolate`, as an older tool wrote them

  friend void PrintTo(const ResumeCase& entry, std::ostream* out) { *out << entry.name; }
};

class IsolationResumeTest : public IsolationTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(IsolationResumeTest, AFileResumesInTheOtherForm) {
  const auto whole = bench_ok(with(kBatch, {"--isolate", GetParam().written, "--out", path("whole.jsonl")}));
  std::vector<Json> kept = ordered_lines(path("whole.jsonl"));
  ASSERT_EQ(kept.size(), 9u);
  kept.resize(4);
  std::string text;
  for (Json& line : kept) {
    if (GetParam().older_lines) line.erase("isolate");
    text += line.dump() + "\n";
  }
  tests::write_file(path("part.jsonl"), text);

  const auto resumed =
      bench_ok(with(kBatch, {"--isolate", GetParam().resumed, "--out", path("part.jsonl"), "--resume"}));
  EXPECT_TRUE(contains(resumed.out, "4 run(s) already recorded, 5 to run")) << resumed.out;
  EXPECT_EQ(tests::summary_part(resumed.out), tests::summary_part(whole.out));
  const std::vector<Json> lines = ordered_lines(path("part.jsonl"));
  ASSERT_EQ(lines.size(), 9u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["batch_id"], kept.front()["batch_id"]);
    if (i < kept.size()) {
      EXPECT_EQ(lines[i], kept[i]) << "a kept line is kept as it was";
    } else {
      EXPECT_EQ(lines[i]["isolate"], GetParam().resumed);
    }
  }
  // report reads the mixed file as the one batch it is.
  const auto report = tests::run_sat_host({"report", "--no-times", path("part.jsonl")});
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_EQ(tests::summary_part(report.out), tests::summary_part(whole.out));
}

INSTANTIATE_TEST_SUITE_P(Forms, IsolationResumeTest,
                         testing::Values(ResumeCase{"RunThenWorker", "run", "worker"},
                                         ResumeCase{"WorkerThenRun", "worker", "run"},
                                         ResumeCase{"OlderLinesThenWorker", "run", "worker", true}),
                         [](const auto& info) { return info.param.name; });

// Shards run in different forms are one batch: report merges them, compare
// counts them as one batch beside another, and both pages show both forms.
TEST_F(IsolationTest, ShardsOfBothFormsAreOneBatch) {
  const auto whole = bench_ok(with(kBatch, {"--out", path("whole.jsonl")}));
  bench_ok(with(kBatch, {"--shard", "0/2", "--isolate", "run", "--out", path("shard0.jsonl")}));
  bench_ok(with(kBatch, {"--shard", "1/2", "--isolate", "worker", "--out", path("shard1.jsonl")}));
  const auto merged = tests::run_sat_host(
      {"report", "--no-times", path("shard0.jsonl"), path("shard1.jsonl"), "--html", path("report.html")});
  EXPECT_EQ(merged.exit_status, 0) << merged.err;
  EXPECT_EQ(tests::summary_part(merged.out), tests::summary_part(whole.out));
  const std::string report_page = tests::read_file(path("report.html"));
  for (const char* part : {">isolation</th>", "<code>run</code> (5 runs)", "<code>worker</code> (4 runs)"}) {
    EXPECT_TRUE(contains(report_page, part)) << part;
  }

  bench_ok(with(kBatch, {"--fuel", "1000000", "--out", path("other.jsonl")}));
  const auto compared = tests::run_sat_host({"compare", path("shard0.jsonl"), path("shard1.jsonl"), path("other.jsonl"),
                                             "--label", "A", "--label", "B", "--html", path("compare.html")});
  ASSERT_EQ(compared.exit_status, 0) << compared.out << compared.err;
  bool found = false;
  for (const std::string& line : text_lines(compared.out)) {
    std::istringstream cells(line);
    std::string label, runs;
    cells >> label >> runs;
    if (label != "A") continue;
    EXPECT_EQ(runs, "9") << compared.out;
    found = true;
    break;
  }
  EXPECT_TRUE(found) << compared.out;
  const std::string page = tests::read_file(path("compare.html"));
  for (const char* part : {">isolation</th>", "<code>run</code> (5 runs)", "<code>worker</code> (4 runs)"}) {
    EXPECT_TRUE(contains(page, part)) << part;
  }
}

// Replays made in one form of lines written in the other agree, and their
// lines name the form the re-runs ran in.
TEST_F(IsolationTest, ReplaysAgreeAcrossForms) {
  for (const auto& [written, replayed] : {std::pair{"run", "worker"}, std::pair{"worker", "run"}}) {
    const std::string results = path(std::string(written) + ".jsonl");
    const std::string agreement = path(std::string(written) + "-replayed.jsonl");
    bench_ok(with(kBatch, {"--fuel", "100000", "--isolate", written, "--out", results}));
    const auto run = tests::run_sat_host(
        {"replay", "--progress", "none", "--jobs", "2", "--isolate", replayed, results, "--out", agreement});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "replay: 9 of 9 run(s) agree\n")) << run.out;
    const std::vector<Json> lines = ordered_lines(agreement);
    ASSERT_EQ(lines.size(), 9u);
    for (const Json& line : lines) EXPECT_EQ(line["isolate"], replayed) << line.dump();
  }
}

struct BadForm {
  std::string name;
  std::vector<std::string> arguments;

  friend void PrintTo(const BadForm& entry, std::ostream* out) { *out << entry.name; }
};

class BadFormTest : public testing::TestWithParam<BadForm> {};

TEST_P(BadFormTest, IsAUsageErrorNamingTheOption) {
  const auto run = tests::run_sat_host(GetParam().arguments);
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_TRUE(contains(run.err, "--isolate: thread not in {run,worker}")) << run.err;
  EXPECT_FALSE(contains(run.out, "batch:")) << "refused before anything runs:\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, BadFormTest,
                         testing::Values(BadForm{"Bench",
                                                 {"bench", "--track",
                                                  "num_variables=20,clauses_to_variables_permille=3000", "--isolate",
                                                  "thread"}},
                                         BadForm{"Demo", {"demo", "--isolate", "thread"}},
                                         BadForm{"Replay", {"replay", "/nonexistent.jsonl", "--isolate", "thread"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
