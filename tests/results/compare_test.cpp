// sat-host compare through the real tool, over result lines written here:
// how runs of several batches are joined, the figures of each batch worked
// out by hand on a small fixture, and what is flagged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;

// One run of a file, as a result line says it; the fields compare reads.
struct FileRun {
  std::string file;
  std::string clauses;  // clauses_sha256
  std::uint64_t k = 0;  // the run on that file
  std::string seed;
  bool solved = true;
  std::optional<std::int64_t> fuel = 100;  // none: out of fuel
  double cpu = 1;
  std::string solutions = "s";
  std::int64_t signature = 7;
};

// A batch: its budget and limits, and its runs (index = position).
struct Batch {
  std::string id;
  std::vector<FileRun> runs;
  std::int64_t budget = 1000;
  std::optional<double> time_limit;
  std::optional<double> cpu_limit;
};

FileRun file_run(std::string file, std::string clauses, std::uint64_t k = 0) {
  FileRun run;
  run.file = std::move(file);
  run.clauses = std::move(clauses);
  run.k = k;
  return run;
}

Batch batch(std::string id, std::vector<FileRun> runs) {
  Batch made;
  made.id = std::move(id);
  made.runs = std::move(runs);
  return made;
}

Json line_of(const Batch& batch, std::size_t index) {
  const FileRun& run = batch.runs[index];
  Json line;
  line["index"] = index;
  line["track"] = "file";
  line["run"] = run.k;
  line["file"] = run.file;
  line["seed"] = run.seed.empty() ? run.clauses + std::to_string(run.k) : run.seed;
  line["clauses_sha256"] = run.clauses;
  line["hyperparameters_sha256"] = nullptr;
  line["outcome"] = run.fuel ? "completed" : "out_of_fuel";
  line["solved"] = run.solved;
  line["fuel_budget"] = batch.budget;
  line["fuel_used"] = run.fuel ? Json(*run.fuel) : Json(nullptr);
  line["runtime_signature"] = run.signature;
  line["max_memory_usage"] = 4096;
  line["solution_sha256"] = Json::array({run.solutions});
  line["seconds"] = run.cpu;
  line["user_seconds"] = run.cpu;
  line["system_seconds"] = 0.0;
  line["max_rss_bytes"] = 1 << 20;
  line["time_limit_seconds"] = batch.time_limit ? Json(*batch.time_limit) : Json(nullptr);
  if (batch.cpu_limit) line["cpu_limit_seconds"] = *batch.cpu_limit;
  line["target_architecture"] = "x86_64";
  line["module_sha256"] = "m-" + batch.id;
  line["batch_id"] = batch.id;
  line["batch_runs"] = batch.runs.size();
  return line;
}

class CompareTest : public testing::Test {
 protected:
  // Writes the runs of `batch` whose index i has i % shards == shard.
  std::string write(const std::string& name, const Batch& batch, std::size_t shard = 0, std::size_t shards = 1) {
    std::ofstream out(folder_.file(name));
    for (std::size_t i = shard; i < batch.runs.size(); i += shards) out << line_of(batch, i).dump() << "\n";
    return folder_.file(name);
  }

  std::vector<std::vector<std::string>> csv(const std::string& name) {
    std::ifstream in(folder_.file(name));
    std::vector<std::vector<std::string>> rows;
    for (std::string text; std::getline(in, text);) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      std::vector<std::string> cells;
      std::stringstream stream(text);
      for (std::string cell; std::getline(stream, cell, ',');) cells.push_back(cell);
      if (!text.empty() && text.back() == ',') cells.emplace_back();
      rows.push_back(cells);
    }
    return rows;
  }

  tests::TempFolder folder_{"compare_test"};
};

// The cells of a CSV row under the header's column `name`.
std::string cell(const std::vector<std::vector<std::string>>& rows, std::size_t row, const std::string& name) {
  const auto& header = rows.at(0);
  const auto column = std::find(header.begin(), header.end(), name);
  if (column == header.end()) return "<no column " + name + ">";
  return rows.at(row).at(static_cast<std::size_t>(column - header.begin()));
}

// The words of the figures' line of one batch ("A  5  4  1000 ...").
std::vector<std::string> figures_of(const std::string& out, const std::string& label) {
  std::stringstream stream(out);
  std::vector<std::string> words;
  bool in_figures = false;
  for (std::string text; std::getline(stream, text);) {
    if (text.rfind("batch ", 0) == 0) in_figures = true;
    if (in_figures && text.rfind(label + " ", 0) == 0) {
      std::stringstream line(text);
      for (std::string word; line >> word;) words.push_back(word);
      return words;
    }
  }
  return words;
}

// a.jsonl, b.jsonl, ...; a shard after the first: a-1.jsonl.
std::string file_name(std::size_t batch, std::size_t shard) {
  return std::string(1, static_cast<char>('a' + batch)) + (shard > 0 ? "-" + std::to_string(shard) : "") + ".jsonl";
}

struct JoinCase {
  std::string name;
  std::vector<Batch> batches;
  std::size_t shards_of_first = 1;  // files the first batch is written in
  int exit_status = 0;
  std::size_t rows = 0;                         // rows of the CSV after its header
  std::vector<std::vector<std::string>> cells;  // {row, column, value}
  std::vector<std::string> said;                // on standard output or error

  friend void PrintTo(const JoinCase& entry, std::ostream* out) { *out << entry.name; }
};

class CompareJoinTest : public CompareTest, public testing::WithParamInterface<JoinCase> {};

TEST_P(CompareJoinTest, JoinsRunsOfAnInstanceOnOneRow) {
  const JoinCase& entry = GetParam();
  std::vector<std::string> arguments = {"compare", "--csv", folder_.file("table.csv")};
  for (std::size_t b = 0; b < entry.batches.size(); ++b) {
    const std::size_t shards = b == 0 ? entry.shards_of_first : 1;
    for (std::size_t s = 0; s < shards; ++s) {
      arguments.push_back(write(file_name(b, s), entry.batches[b], s, shards));
    }
  }
  const tests::ToolRun run = tests::run_sat_host(arguments);
  ASSERT_EQ(run.exit_status, entry.exit_status) << run.out << run.err;
  for (const std::string& text : entry.said)
    EXPECT_NE((run.out + run.err).find(text), std::string::npos) << text << "\n" << run.out << run.err;
  if (entry.exit_status != 0) return;
  const auto rows = csv("table.csv");
  ASSERT_EQ(rows.size(), entry.rows + 1) << run.out;
  for (const auto& expected : entry.cells) {
    EXPECT_EQ(cell(rows, std::stoul(expected[0]), expected[1]), expected[2]) << expected[1] << "\n" << run.out;
  }
}

const FileRun kX = file_run("x.cnf", "X");
const FileRun kY = file_run("y.cnf", "Y");
const FileRun kZ = file_run("z.cnf", "Z");

FileRun renamed(FileRun run, std::string file, std::string seed) {
  run.file = std::move(file);
  run.seed = std::move(seed);
  return run;
}

FileRun with_fuel(FileRun run, std::int64_t fuel, std::int64_t signature = 7) {
  run.fuel = fuel;
  run.signature = signature;
  return run;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareJoinTest,
    testing::Values(JoinCase{"SameInstanceUnderAnotherName",
                             {batch("A", {kX, kY}), batch("B", {kY, renamed(kX, "renamed.cnf", "other")})},
                             1,
                             0,
                             2,
                             {{"1", "instance", "x.cnf"},
                              {"1", "in", "all"},
                              {"1", "seed", "differs"},
                              {"2", "instance", "y.cnf"},
                              {"2", "seed", "same"}},
                             {}},
                    JoinCase{"RunInOneBatchOnly",
                             {batch("A", {kX, kY, file_run("x.cnf", "X", 1)}), batch("B", {kX})},
                             1,
                             0,
                             3,
                             {{"2", "in", "a only"}, {"2", "b outcome", ""}, {"3", "run", "1"}, {"3", "in", "a only"}},
                             {}},
                    JoinCase{"ShardsGivenTogether",
                             {batch("A", {kX, kY, kZ}), batch("B", {kX, kY, kZ})},
                             2,
                             0,
                             3,
                             {{"1", "in", "all"}, {"2", "in", "all"}, {"3", "in", "all"}},
                             {"batch  runs"}},
                    JoinCase{"NoCommonRun", {batch("A", {kX}), batch("B", {kY})}, 1, 2, 0, {}, {"no run in common"}},
                    JoinCase{"DuplicateDigestsInOneBatch",
                             {batch("A", {kX, renamed(kX, "copy of x.cnf", "")}), batch("B", {kX})},
                             1,
                             2,
                             0,
                             {},
                             {"the files x.cnf and copy of x.cnf", "hold the same clauses"}},
                    JoinCase{"NotMeteredBatch",
                             {batch("A", {kX, kY}), batch("B", {with_fuel(kX, 0, 5), with_fuel(kY, 0, 5)})},
                             1,
                             0,
                             2,
                             {{"1", "a fuel_used", "100"},
                              {"1", "b fuel_used", ""},
                              {"1", "b peak_memory", ""},
                              {"1", "b outcome", "completed"}},
                             {"b is not metered", "b: PAR-2 on fuel left out: not metered",
                              "b: fuel ratios left out: not metered"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CompareTest, FiguresAreThoseWorkedOutByHand) {
  // Budgets 1000 and 2000: an unsolved run costs 2 x 2000 fuel; limits of 10 s
  // (wall) and 20 s (CPU): it costs 2 x 20 s.
  const auto solved = [](std::string file, std::int64_t fuel, double cpu) {
    FileRun run = file_run(file, file);
    run.fuel = fuel;
    run.cpu = cpu;
    return run;
  };
  const auto unsolved = [](std::string file, double cpu) {
    FileRun run = file_run(file, file);
    run.fuel.reset();
    run.solved = false;
    run.cpu = cpu;
    return run;
  };
  Batch a = batch("A", {solved("r0", 100, 1.0), solved("r1", 200, 2.0), unsolved("r2", 9), solved("r3", 400, 0.5),
                        solved("r4", 300, 0.0)});
  a.time_limit = 10;
  Batch b = batch("B", {solved("r0", 50, 0.5), solved("r1", 800, 4.0), solved("r2", 1502, 3.0), unsolved("r3", 9),
                        solved("r4", 600, 0.2)});
  b.budget = 2000;
  b.cpu_limit = 20;
  const tests::ToolRun run =
      tests::run_sat_host({"compare", write("a.jsonl", a), write("b.jsonl", b), "--label", "A", "--label", "B"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // PAR-2 fuel: A (100 + 200 + 4000 + 400 + 300) / 5 = 1000, B (50 + 800 +
  // 1502 + 4000 + 600) / 5 = 1390.4; CPU: A (1 + 2 + 40 + 0.5 + 0) / 5 = 8.7,
  // B (0.5 + 4 + 3 + 40 + 0.2) / 5 = 9.54.  Fuel ratios over r0, r1, r4: 0.5,
  // 4, 2: median 2, geometric mean 4^(1/3); CPU ratios over r0, r1 (r4 has a
  // zero): 0.5, 2: lower median 0.5, geometric mean 1.
  EXPECT_EQ(figures_of(run.out, "A"), (std::vector<std::string>{"A", "5", "4", "1000", "8.700", "1", "1", "1", "1"}))
      << run.out;
  EXPECT_EQ(figures_of(run.out, "B"),
            (std::vector<std::string>{"B", "5", "4", "1390", "9.540", "2.0000", "1.5874", "0.5000", "1.0000"}))
      << run.out;
  EXPECT_NE(run.out.find("B: fuel ratios to A over 3 runs both solved\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("B: CPU ratios to A over 2 runs both solved (1 more with a zero left out)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("an unsolved run counts 2 x 2000 fuel and 2 x 20 s of CPU time"), std::string::npos);
  EXPECT_NE(run.out.find("solved by exactly: both 3, A only 1, B only 1\n"), std::string::npos) << run.out;
}

TEST_F(CompareTest, PenaltiesThatCannotBeMadeAreLeftOutSayingWhy) {
  Batch a = batch("A", {kX});
  a.budget = std::int64_t{1} << 62;
  const tests::ToolRun run = tests::run_sat_host({"compare", write("a.jsonl", a), write("b.jsonl", batch("B", {kX}))});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("a: PAR-2 on fuel left out: the largest fuel budget is the default, 2^62"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("b: PAR-2 on CPU time left out: no line records a time or CPU limit"), std::string::npos)
      << run.out;
}

TEST_F(CompareTest, FlagsDifferentRecordingsFirstAndFuelOnlyForTheSameBuild) {
  FileRun changed = kY;
  changed.solutions = "other";
  const std::string a = write("a.jsonl", batch("A", {kX, kY, kZ}));
  // x: other fuel and signature; y: other recordings; z: another seed (no pair).
  const std::string b = write("b.jsonl", batch("B", {with_fuel(kX, 150, 8), changed, renamed(kZ, "z.cnf", "z-seed")}));
  const tests::ToolRun plain = tests::run_sat_host({"compare", a, b, "--csv", folder_.file("plain.csv")});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(plain.out.find("1 flag:\n  y.cnf run 0: b recordings differ ("), std::string::npos) << plain.out;
  const tests::ToolRun same = tests::run_sat_host({"compare", a, b, "--same-build", "--csv", folder_.file("same.csv")});
  ASSERT_EQ(same.exit_status, 0) << same.err;
  // The recordings' flag first, each flag naming the two lines.
  const std::size_t recordings = same.out.find("3 flags:\n  y.cnf run 0: b recordings differ (");
  const std::size_t fuel = same.out.find("\n  x.cnf run 0: b fuel differs (");
  const std::size_t signature = same.out.find("\n  x.cnf run 0: b signature differs (");
  EXPECT_NE(recordings, std::string::npos) << same.out;
  EXPECT_LT(recordings, fuel) << same.out;
  EXPECT_NE(signature, std::string::npos) << same.out;
  EXPECT_NE(same.out.find("a.jsonl:2 and " + b + ":2)"), std::string::npos) << same.out;
  const auto rows = csv("same.csv");
  EXPECT_EQ(cell(rows, 1, "flags"), "b: fuel differs; b: signature differs");
  EXPECT_EQ(cell(rows, 3, "flags"), "");
}

TEST_F(CompareTest, RefusesOutputsOverTheInputsOrEachOther) {
  const std::string a = write("a.jsonl", batch("A", {kX}));
  const std::string b = write("b.jsonl", batch("B", {kX}));
  for (const std::vector<std::string>& outputs : {std::vector<std::string>{"--csv", a},
                                                  {"--csv", folder_.file("t.html"), "--html", folder_.file("t.html")},
                                                  {"--plot", folder_.file("p.jpg")},
                                                  {"--label", "A", "--label", "B", "--label", "C"}}) {
    std::vector<std::string> arguments = {"compare", a, b};
    arguments.insert(arguments.end(), outputs.begin(), outputs.end());
    const tests::ToolRun run = tests::run_sat_host(arguments);
    EXPECT_EQ(run.exit_status, 2) << outputs.back() << run.out;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  std::ifstream in(a);
  EXPECT_EQ(Json::parse(in)["batch_id"], "A");
}

}  // namespace
