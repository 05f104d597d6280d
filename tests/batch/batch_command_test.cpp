// sat-host bench, report and verify through the real tool and the real
// module: result lines, summaries, shards, budgets, folders of files,
// solution files and plots.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/run_seed.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/solution_text.hpp"
#include "host/model/seed_hex.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::json;

// A track fixes the size of an instance: 20 variables at 3000 permille make 20 * 3000 / 1000 = 60
// clauses. The hard one has 30 * 4300 / 1000 = 129, close to the ratio of about 4.27 where random
// 3-SAT turns from mostly satisfiable to mostly not.
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kHard = "num_variables=30,clauses_to_variables_permille=4300";

using tests::read_file;
using tests::write_file;

std::vector<Json> read_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

// Result lines keyed by their index in the batch.
std::map<std::uint64_t, Json> by_index(const std::vector<Json>& lines) {
  std::map<std::uint64_t, Json> indexed;
  // A repeated index fails the test here but keeps the first line and goes on. Tests look lines up
  // by index because the order in the file is not relied on when several jobs write it.
  for (const Json& line : lines) EXPECT_TRUE(indexed.emplace(line["index"].get<std::uint64_t>(), line).second);
  return indexed;
}

// The summary table's row of a track, split at blanks.
std::vector<std::string> summary_row(const std::string& out, const std::string& track) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The added blank makes the whole first cell match: a search for a track ending in 3000
    // doesn't stop at a row whose track ends in 30000.
    if (line.rfind(track + " ", 0) != 0) continue;
    std::istringstream cells(line);
    std::vector<std::string> row;
    // Extraction skips runs of blanks, so column padding doesn't matter. Cell 0 is the track
    // itself and the figures start at 1.
    for (std::string cell; cells >> cell;) row.push_back(cell);
    return row;
  }
  // The empty row returned after this failure has no cells, so callers check the size with a fatal
  // assertion before they index it.
  ADD_FAILURE() << "no summary row for " << track << " in\n" << out;
  return {};
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length is tested first; with a longer tail the subtraction would wrap around.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class BatchCommandTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // bench with the given arguments, quietly; fails the test unless it exits 0.
  tests::ToolRun bench(std::vector<std::string> arguments) {
    // Inserted in front so that the subcommand stays the first argument; callers pass only the
    // options.
    arguments.insert(arguments.begin(), {"bench", "--progress", "none"});
    tests::ToolRun run = tests::run_sat_host(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run;
  }

  // The generated instance of a result line, as a DIMACS file.
  std::string instance_of(const Json& line) {
    const std::string file = path("instance_" + line["index"].dump() + ".cnf");
    const auto run = tests::run_sat_host({"generate", "--seed", line["seed"].get<std::string>(), "--track",
                                          line["track"].get<std::string>(), "-o", file});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return file;
  }

  tests::TempFolder temp_{"batch_command_test"};
  std::string folder_ = temp_.path().string();
};

TEST_F(BatchCommandTest, WritesOneLinePerRunWithDerivedSeedsAndASummaryThatAgrees) {
  // Two tracks with three seeds make six runs, numbered track by track in the order given: indexes
  // 0 to 2 are easy, 3 to 5 hard. Index 4 is therefore run 1 of the hard track.
  const auto run = bench({"--track", kEasy, "--track", kHard, "--seeds", "3", "--jobs", "2", "--base-seed", "5a",
                          "--out", path("results.jsonl")});
  const auto lines = by_index(read_lines(path("results.jsonl")));
  ASSERT_EQ(lines.size(), 6u);
  host::Seed base{};
  // A base seed shorter than the full length fills the leading bytes and leaves the rest zero, so
  // "5a" sets only byte 0.
  base[0] = 0x5a;
  std::map<std::string, int> solved;
  for (const auto& [index, line] : lines) {
    ASSERT_LT(index, 6u);
    const std::string track = index < 3 ? kEasy : kHard;
    EXPECT_EQ(line["track"], track);
    EXPECT_EQ(line["run"], index % 3);
    EXPECT_EQ(line["seed"], host::format_seed_hex(host::derive_run_seed(base, track, index % 3)));
    EXPECT_EQ(line["outcome"], "completed");
    EXPECT_TRUE(line["file"].is_null());
    EXPECT_EQ(line["solved"], line["satisfies"]);
    solved[track] += line["solved"].get<bool>() ? 1 : 0;
  }
  for (const std::string& track : {kEasy, kHard}) {
    const auto row = summary_row(run.out, track);
    ASSERT_GE(row.size(), 4u);
    EXPECT_EQ(row[1], "3");
    // The solved column reads as a fraction of the runs, such as 2/3, and is checked against the
    // count taken from the lines.
    EXPECT_EQ(row[2], std::to_string(solved[track]) + "/3");
    EXPECT_EQ(row[3], "0");
  }
  EXPECT_NE(run.out.find("FNV-1a-64(base seed || track text or file name || k"), std::string::npos) << run.out;

  // report over the same file prints exactly the summary that bench printed.
  const auto report = tests::run_sat_host({"report", path("results.jsonl")});
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_NE(report.out.find("total: 6 runs"), std::string::npos) << report.out;
  // Bench prints its header before the summary and report does not, so the shared text is compared
  // as the tail of bench's output.
  EXPECT_TRUE(ends_with(run.out, report.out)) << run.out << "\nreport:\n" << report.out;
}

TEST_F(BatchCommandTest, AnyRunIsReproducedBySolveFromItsSeedAndTrack) {
  bench({"--track", kHard, "--seeds", "2", "--out", path("results.jsonl")});
  const auto lines = by_index(read_lines(path("results.jsonl")));
  ASSERT_EQ(lines.size(), 2u);
  // Takes the second run, so the check also covers a seed derived with k = 1 and not just the
  // first of the batch.
  const Json& line = lines.at(1);
  const auto solve = tests::run_sat_host({"solve", "--cnf", instance_of(line), "--json"});
  ASSERT_EQ(solve.exit_status, 0) << solve.err;
  const Json alone = Json::parse(solve.out);
  // These keys depend on the instance and the module's work, so they must match exactly; keys that
  // describe the place in the batch, such as index and run, are left out.
  for (const char* key : {"seed", "num_clauses", "solutions", "fuel_used", "runtime_signature", "max_memory_usage",
                          "total_memory_usage"}) {
    EXPECT_EQ(alone[key], line[key]) << key;
  }
}

TEST_F(BatchCommandTest, ABudgetTooSmallGivesOutOfFuelRowsWithTheSignatureAndTheBatchCompletes) {
  const auto run = bench({"--track", kHard, "--seeds", "3", "--fuel", "500", "--out", path("results.jsonl")});
  const auto lines = by_index(read_lines(path("results.jsonl")));
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& [index, line] : lines) {
    EXPECT_EQ(line["outcome"], "out_of_fuel");
    EXPECT_EQ(line["exit_status"], 87);
    EXPECT_FALSE(line["solved"].get<bool>());
    // The signature must be read as an unsigned integer: as a floating-point number a 64-bit value
    // could lose its low bits, and the digits dumped below would no longer match the module's
    // line.
    ASSERT_TRUE(line["runtime_signature"].is_number_unsigned()) << line.dump();
    EXPECT_EQ(line["module_stdout"], "\nRuntime signature: " + line["runtime_signature"].dump() + "\n");
  }
  // The same signature as the run on its own.
  const auto solve = tests::run_sat_host({"solve", "--cnf", instance_of(lines.at(2)), "--fuel", "500", "--json"});
  // Solve passes the module's status on as its own, while bench above exits 0 with the same status
  // recorded in each line.
  EXPECT_EQ(solve.exit_status, 87) << solve.err;
  EXPECT_EQ(Json::parse(solve.out)["runtime_signature"], lines.at(2)["runtime_signature"]);

  const auto row = summary_row(run.out, kHard);
  ASSERT_GE(row.size(), 9u);
  EXPECT_EQ(row[3], "3");
  // A run that was cut off used at least its budget, so the median is only known as a lower bound
  // and is printed as one.
  EXPECT_EQ(row[7], ">=500");
  EXPECT_EQ(row[8], "-");
}

TEST_F(BatchCommandTest, RefusedAllocationsAreRecordedAndTheBatchCompletes) {
  // A cap of one live byte refuses any larger request, so both runs fail in the allocator and not
  // in the search.
  const auto run = bench({"--track", kEasy, "--seeds", "2", "--memory-limit", "1", "--out", path("results.jsonl")});
  const auto lines = read_lines(path("results.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  for (const Json& line : lines) EXPECT_EQ(line["outcome"], "allocation_failure") << line.dump();
  const auto row = summary_row(run.out, kEasy);
  ASSERT_GE(row.size(), 5u);
  EXPECT_EQ(row[4], "2");
}

TEST_F(BatchCommandTest, ShardsMergedByReportGiveTheUnshardedSummary) {
  // The range is FROM:TO:STEP with both ends included: 3.5, 4.0 and 4.5, which with three seeds
  // makes nine runs.
  const std::vector<std::string> batch = {"--num-variables", "20", "--ratios", "3.5:4.5:0.5", "--seeds", "3"};
  auto whole = batch;
  // Wall times differ from one execution to the next, so both summaries leave them out; otherwise
  // the text comparison at the end could not hold.
  whole.insert(whole.end(), {"--no-times", "--out", path("whole.jsonl")});
  const auto unsharded = bench(whole);

  std::vector<std::string> report = {"report", "--no-times"};
  std::set<std::string> sharded_facts;
  for (int shard = 0; shard < 4; ++shard) {
    const std::string file = path("shard" + std::to_string(shard) + ".jsonl");
    auto arguments = batch;
    arguments.insert(arguments.end(), {"--shard", std::to_string(shard) + "/4", "--jobs", "1", "--out", file});
    bench(arguments);
    for (const Json& line : read_lines(file)) {
      // A shard takes the indexes with its own remainder: of 0 to 8, shard 0 of 4 runs 0, 4 and 8,
      // and shard 1 runs 1 and 5. The index written is the one in the whole batch, which lets
      // report merge the files.
      EXPECT_EQ(line["index"].get<std::uint64_t>() % 4, static_cast<std::uint64_t>(shard));
      // Index, seed and signature joined into one string identify a run and its result. A set
      // ignores the order in which the shards deliver them.
      sharded_facts.insert(line["index"].dump() + line["seed"].dump() + line["runtime_signature"].dump());
    }
    report.push_back(file);
  }
  std::set<std::string> whole_facts;
  for (const Json& line : read_lines(path("whole.jsonl"))) {
    whole_facts.insert(line["index"].dump() + line["seed"].dump() + line["runtime_signature"].dump());
  }
  // Nine distinct entries show that no two runs collapsed into one, which would weaken the
  // comparison of the sets.
  EXPECT_EQ(whole_facts.size(), 9u);
  EXPECT_EQ(sharded_facts, whole_facts);

  const auto merged = tests::run_sat_host(report);
  EXPECT_EQ(merged.exit_status, 0) << merged.err;
  EXPECT_NE(merged.out.find("total: 9 runs"), std::string::npos) << merged.out;
  EXPECT_TRUE(ends_with(unsharded.out, merged.out)) << unsharded.out << "\nmerged:\n" << merged.out;

  // A shard given twice would count its runs twice: refused.
  report.push_back(path("shard1.jsonl"));
  const auto twice = tests::run_sat_host(report);
  EXPECT_EQ(twice.exit_status, 2);
  // The message points at the first line of the second copy; the whole report is refused with
  // status 2 and nothing is silently dropped.
  EXPECT_NE(twice.err.find("shard1.jsonl:1: the same run as"), std::string::npos) << twice.err;
}

TEST_F(BatchCommandTest, CnfDirRunsEveryCnfFileInNameOrder) {
  const std::string satlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/";
  std::filesystem::create_directory(path("cnf"));
  for (const char* name : {"uf20-03.cnf", "uf20-01.cnf", "uf20-02.cnf"}) {
    ASSERT_TRUE(std::filesystem::exists(satlib + name)) << "missing shared data " << satlib << name;
    std::filesystem::copy_file(satlib + name, path("cnf/") + name);
  }
  write_file(path("cnf/notes.txt"), "not a formula\n");
  bench({"--cnf-dir", path("cnf"), "--seeds", "2", "--out", path("results.jsonl")});
  const auto lines = by_index(read_lines(path("results.jsonl")));
  ASSERT_EQ(lines.size(), 6u);
  const char* order[] = {"uf20-01.cnf", "uf20-02.cnf", "uf20-03.cnf"};
  for (const auto& [index, line] : lines) {
    EXPECT_EQ(line["file"], path("cnf/") + order[index / 2]);
    EXPECT_TRUE(line["track"].is_null()) << "a file names no track of its own";
    EXPECT_EQ(line["file_name"], order[index / 2]);
    EXPECT_EQ(line["seed"], host::format_seed_hex(host::derive_run_seed(host::Seed{}, order[index / 2], index % 2)));
    EXPECT_EQ(line["num_clauses"], 91);
  }
}

TEST_F(BatchCommandTest, ChallengeDirRunsEachFileFirstWithItsOwnSeed) {
  std::filesystem::create_directory(path("challenges"));
  const std::string own_seed = std::string(62, '0') + "2a";
  write_file(path("challenges/a.json"),
             R"({"seed": ")" + own_seed + R"(", "num_variables": 3, "clauses": [[1, -2], [2, 3], [-1, -3]]})");
  bench({"--challenge-dir", path("challenges"), "--seeds", "2", "--out", path("results.jsonl")});
  const auto lines = by_index(read_lines(path("results.jsonl")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.at(0)["seed"], own_seed);
  EXPECT_EQ(lines.at(1)["seed"], host::format_seed_hex(host::derive_run_seed(host::Seed{}, "a.json", 1)));
  EXPECT_EQ(lines.at(0)["num_clauses"], 3);
  EXPECT_TRUE(lines.at(0)["solved"].get<bool>());

  // A bad file costs only its own runs: their lines say why, naming it.
  write_file(path("challenges/b.json"), R"({"seed": 1})");
  const auto bad = tests::run_sat_host(
      {"bench", "--challenge-dir", path("challenges"), "--progress", "none", "--out", path("bad.jsonl")});
  EXPECT_EQ(bad.exit_status, 0) << bad.err;
  const auto bad_lines = by_index(read_lines(path("bad.jsonl")));
  ASSERT_EQ(bad_lines.size(), 2u);
  EXPECT_EQ(bad_lines.at(0)["outcome"], "completed");
  const std::string failure = bad_lines.at(1)["failure"].get<std::string>();
  EXPECT_NE(failure.find("b.json: field \"seed\": invalid type: integer 1"), std::string::npos) << failure;
  EXPECT_NE(failure.find("struct Challenge"), std::string::npos) << failure;
}

TEST_F(BatchCommandTest, VerifyAcceptsTheModulesSolutionAndRejectsAFlippedOne) {
  bench({"--track", kEasy, "--seeds", "4", "--out", path("results.jsonl")});
  const Json* solved = nullptr;
  const auto lines = read_lines(path("results.jsonl"));
  for (const Json& line : lines) {
    // Points into the vector of lines, which is const and outlives every use, so the pointer stays
    // valid. The last solved line wins.
    if (line["solved"].get<bool>()) solved = &line;
  }
  ASSERT_NE(solved, nullptr) << "no run of the easy track was solved";
  const std::string cnf = instance_of(*solved);
  const host::Formula formula = host::read_dimacs_file(cnf).formula;
  std::ostringstream challenge_text;
  // The challenge file carries the seed of the original run, so solving it must give the very
  // solutions recorded by bench, as checked below.
  host::write_challenge_json(challenge_text, formula,
                             host::parse_seed_hex((*solved)["seed"].get<std::string>()).value());
  write_file(path("challenge.json"), challenge_text.str());

  // The module's own solution, written by solve from the challenge file.
  const auto solve = tests::run_sat_host(
      {"solve", "--challenge", path("challenge.json"), "--solution-out", path("good.solution"), "--json"});
  ASSERT_EQ(solve.exit_status, 0) << solve.err;
  EXPECT_EQ(Json::parse(solve.out)["solutions"], (*solved)["solutions"]);
  // The one solution file is checked against the same formula in both input formats, so the two
  // readers must agree on it.
  for (const auto& challenge : {std::vector<std::string>{"--cnf", cnf}, {"--challenge", path("challenge.json")}}) {
    auto arguments = challenge;
    arguments.insert(arguments.begin(), "verify");
    arguments.insert(arguments.end(), {"--solution", path("good.solution")});
    const auto good = tests::run_sat_host(arguments);
    EXPECT_EQ(good.exit_status, 0) << good.out << good.err;
  }

  std::vector<std::uint8_t> variables = host::read_solution_file(path("good.solution"));
  ASSERT_EQ(variables.size(), 20u);
  // Flip the only true literal of some clause: that clause is then false.
  std::uint64_t broken = formula.num_clauses();
  for (std::uint64_t i = 0; i < formula.num_clauses() && broken == formula.num_clauses(); ++i) {
    // Collects variables, not literals, so a clause that repeats a literal still counts it once:
    // in (3, 3, -5) with both variables true, only 3 is in the set.
    std::set<std::int32_t> true_variables;
    for (const std::int32_t literal : formula.clause(i)) {
      // Literals number variables from 1, hence the - 1. A literal is true when value and sign
      // agree: -5 is true if variables[4] is 0, since both sides of the comparison are then false.
      if ((variables[std::abs(literal) - 1] != 0) == (literal > 0)) true_variables.insert(std::abs(literal));
    }
    if (true_variables.size() == 1) {
      // Swaps 0 and 1 in the byte of that variable. Nothing else in the clause was true, so the
      // clause is now false, whatever the flip does to others.
      variables[*true_variables.begin() - 1] ^= 1;
      broken = i;
    }
  }
  ASSERT_LT(broken, formula.num_clauses()) << "every clause has two true variables";
  host::write_solution_file(path("flipped.solution"), variables);
  const auto flipped = tests::run_sat_host({"verify", "--cnf", cnf, "--solution", path("flipped.solution")});
  // Status 1 means that the input was read and the solution fails; status 2 is for input that
  // can't be read or a bad request.
  EXPECT_EQ(flipped.exit_status, 1);
  EXPECT_NE(flipped.out.find("not satisfied"), std::string::npos) << flipped.out;

  // Drops the last of 20 values. The assignment is still the flipped one, but the expected message
  // is about its length, so that check must come before the clauses are looked at.
  variables.pop_back();
  host::write_solution_file(path("short.solution"), variables);
  const auto short_one = tests::run_sat_host({"verify", "--cnf", cnf, "--solution", path("short.solution")});
  EXPECT_EQ(short_one.exit_status, 1);
  EXPECT_NE(short_one.out.find("assigns 19 variables, the challenge has 20"), std::string::npos) << short_one.out;
}

TEST_F(BatchCommandTest, VerifyOfAMalformedSolutionFileExitsTwoNamingTheForm) {
  write_file(path("instance.cnf"), "p cnf 2 1\n1 2 0\n");
  write_file(path("bad.solution"), "this is not base64\n");
  const auto run = tests::run_sat_host({"verify", "--cnf", path("instance.cnf"), "--solution", path("bad.solution")});
  EXPECT_EQ(run.exit_status, 2);
  // The message must name the file, the step that failed and the layers of the expected form, so
  // that a user can tell what to supply.
  for (const char* part : {"bad.solution", "not base64-encoded", "Solution", "binary-serialized", "compressed"}) {
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
  }
}

// Every run has a cap on the module's live bytes, 4 GiB unless given, named
// in the batch's header.
TEST_F(BatchCommandTest, TheHeaderNamesTheMemoryCap) {
  const auto plain = bench({"--track", kEasy, "--seeds", "2", "--jobs", "2"});
  // 4294967296 is 4 * 2^30. The cap is printed in bytes and marked as the default, with the option
  // that changes it.
  EXPECT_NE(plain.out.find("memory: at most 4294967296 live bytes of the module's per run (the default cap; "
                           "--memory-limit sets another)\n"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.err.find("warning"), std::string::npos) << "20 variables need no warning: " << plain.err;

  const auto given = bench({"--track", kEasy, "--memory-limit", "1000000"});
  // The line break directly after "per run" shows that the remark about the default is gone once a
  // cap is given.
  EXPECT_NE(given.out.find("memory: at most 1000000 live bytes of the module's per run\n"), std::string::npos)
      << given.out;
}

// ---- plots: what the tool hands to gnuplot ----

// One point of a plotted curve: ratio, solved fraction, median fuel.
struct PlotPoint {
  double ratio;
  double solved_fraction;
  std::int64_t median_fuel;
};
using PlotSeries = std::map<std::uint64_t, std::vector<PlotPoint>>;  // by number of variables

void PrintTo(const PlotSeries& series, std::ostream* out) {
  for (const auto& [n, points] : series) {
    *out << "\n n=" << n << ":";
    for (const PlotPoint& p : points)
      *out << " (" << p.ratio << ", " << p.solved_fraction << ", " << p.median_fuel << ")";
  }
}

// Chosen over the template operator of std::map, which would need an exact == on PlotPoint; the
// rounded numbers in the data file call for a tolerance.
bool operator==(const PlotSeries& a, const PlotSeries& b) {
  // With equal sizes, finding every key of a in b proves the key sets the same, so no second pass
  // over b is needed.
  if (a.size() != b.size()) return false;
  for (const auto& [n, points] : a) {
    const auto other = b.find(n);
    if (other == b.end() || other->second.size() != points.size()) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const PlotPoint& p = points[i];
      // A fraction of 1/3 is written as 0.333333, off by about 3.3e-7 and so inside the tolerance
      // of 5e-7. Fuel is an integer and must match exactly.
      const PlotPoint& q = other->second[i];
      // The file carries the ratio to 3 decimals and the fraction to 6.
      if (std::abs(p.ratio - q.ratio) > 5e-4 || std::abs(p.solved_fraction - q.solved_fraction) > 5e-7 ||
          p.median_fuel != q.median_fuel) {
        return false;
      }
    }
  }
  return true;
}

// The curves the result lines call for, worked out here from the lines: per
// number of variables, the points in ratio order, each with the track's
// solved fraction and lower median fuel (element floor((k - 1) / 2)).
PlotSeries expected_series(const std::vector<Json>& lines) {
  struct Track {
    std::uint64_t runs = 0, solved = 0;
    std::vector<std::int64_t> fuel;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, Track> tracks;  // (n, permille)
  for (const Json& line : lines) {
    const std::string track = line["track"].get<std::string>();
    const std::size_t permille_at = track.find("clauses_to_variables_permille=");
    Track& t = tracks[{line["num_variables"].get<std::uint64_t>(),
                       std::stoull(track.substr(permille_at + std::string("clauses_to_variables_permille=").size()))}];
    ++t.runs;
    t.solved += line["solved"].get<bool>() ? 1 : 0;
    t.fuel.push_back(line["fuel_used"].get<std::int64_t>());
  }
  PlotSeries series;
  for (auto& [key, t] : tracks) {
    std::sort(t.fuel.begin(), t.fuel.end());
    series[key.first].push_back(
        PlotPoint{key.second / 1000.0, static_cast<double>(t.solved) / t.runs, t.fuel[(t.fuel.size() - 1) / 2]});
  }
  return series;
}

// A stand-in for gnuplot, first on PATH: run as `gnuplot -c SCRIPT OUTPUT
// DATA`, it keeps the script, the output name and the data file in
// $PLOT_CAPTURE, then runs the real gnuplot on them.
class PlotCapture {
 public:
  explicit PlotCapture(const std::string& folder) : bin_(folder + "/bin") {
    std::string real;
    std::istringstream path(saved_path_);
    for (std::string dir; std::getline(path, dir, ':');) {
      if (!dir.empty() && ::access((dir + "/gnuplot").c_str(), X_OK) == 0) {
        real = dir + "/gnuplot";
        break;
      }
    }
    if (real.empty()) throw std::runtime_error("gnuplot is not installed (Debian: gnuplot-nox)");
    std::filesystem::create_directories(bin_);
    write_file(
        bin_ + "/gnuplot",
        "#!/bin/sh\n"
        "mkdir -p \"$PLOT_CAPTURE\" && [ \"$1\" = -c ] && [ $# -eq 4 ] && cp \"$2\" \"$PLOT_CAPTURE/script\" &&\n"
        "  printf '%s' \"$3\" > \"$PLOT_CAPTURE/output\" && cp \"$4\" \"$PLOT_CAPTURE/data\" || exit 99\n"
        "exec '" +
            real + "' \"$@\"\n");
    std::filesystem::permissions(bin_ + "/gnuplot", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
  }
  ~PlotCapture() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("PLOT_CAPTURE");
  }
  PlotCapture(const PlotCapture&) = delete;
  PlotCapture& operator=(const PlotCapture&) = delete;

  // The next gnuplot run keeps its input in `folder`.
  static void capture_into(const std::string& folder) { ::setenv("PLOT_CAPTURE", folder.c_str(), 1); }

  // The curves of the data file that the captured script plots: blocks
  // separated by blank lines, one per number of variables (named in the
  // block's comment line), rows "ratio fraction fuel".
  static PlotSeries plotted(const std::string& folder) {
    const std::string script = read_file(folder + "/script");
    // Under gnuplot -c the second argument after the script is ARG2, here the data file. This ties
    // the script to that file; otherwise correct data could lie beside a script that draws
    // something else.
    if (script.find("ARG2 index 0") == std::string::npos) {
      throw std::runtime_error("the script plots no data block:\n" + script);
    }
    std::istringstream data(read_file(folder + "/data"));
    PlotSeries series;
    // Points at the curve being filled. Elements of a std::map don't move when others are
    // inserted, so it stays valid until the next comment line replaces it.
    std::vector<PlotPoint>* block = nullptr;
    for (std::string line; std::getline(data, line);) {
      if (line.empty()) continue;
      const std::size_t n_at = line.find("num_variables=");
      if (line[0] == '#') {
        if (n_at == std::string::npos) throw std::runtime_error("a data block without its n: " + line);
        // A comment line with num_variables=20 makes the following rows points of the curve for
        // 20.
        block = &series[std::stoull(line.substr(n_at + std::string("num_variables=").size()))];
        continue;
      }
      if (block == nullptr) throw std::runtime_error("a data row before any block: " + line);
      std::istringstream row(line);
      PlotPoint point{};
      row >> point.ratio >> point.solved_fraction >> point.median_fuel;
      // One test after all three reads is enough, since a missing or malformed number leaves the
      // stream failed for the rest.
      if (!row) throw std::runtime_error("a malformed data row: " + line);
      block->push_back(point);
    }
    return series;
  }

 private:
  // getenv gives null when PATH is unset, which a std::string must not be built from. Declared
  // before the folder so that it is ready when the constructor's body searches it.
  std::string saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  std::string bin_;
};

TEST_F(BatchCommandTest, PlotsRenderAsPngAndSvg) {
  const PlotCapture capture(folder_);
  // Two numbers of variables; at n = 20 the solved fraction falls from 1 through 1/3 to 0.
  PlotCapture::capture_into(path("bench-plot"));
  // The sweep gives 20 variables at ratios 4, 5 and 6, and the track adds 30 variables at 4.5.
  // That makes two curves, of three points and one, with three runs behind each point.
  bench({"--num-variables", "20", "--ratios", "4:6:1", "--track", "num_variables=30,clauses_to_variables_permille=4500",
         "--seeds", "3", "--out", path("results.jsonl"), "--plot", path("bench.svg")});
  // A second folder, so the plot made by report doesn't overwrite what was kept from bench, and
  // both can be compared with the expected curves.
  PlotCapture::capture_into(path("report-plot"));
  const auto report = tests::run_sat_host({"report", path("results.jsonl"), "--plot", path("report.png")});
  ASSERT_EQ(report.exit_status, 0) << report.err;

  const PlotSeries expected = expected_series(read_lines(path("results.jsonl")));
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(expected.at(20).size(), 3u);
  EXPECT_EQ(PlotCapture::plotted(path("bench-plot")), expected);
  EXPECT_EQ(PlotCapture::plotted(path("report-plot")), expected);

  const std::string png = read_file(path("report.png"));
  // The first eight bytes of every PNG file are this fixed signature, so the check is on the real
  // format and not on the file's name.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(png.size(), 1000u);
  const std::string svg = read_file(path("bench.svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // The closing tag comes last in an SVG file, so its presence shows that the drawing was finished
  // and not cut off.
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// Plot names never reach gnuplot: it draws into a private folder and the
// picture is then put under the name given, so quotes, a leading '|' (which
// gnuplot's `set output` would run as a command) or '~' name a file like any
// other; a control character is refused before the batch runs.
TEST_F(BatchCommandTest, PlotNamesAreDataNotScript) {
  const PlotCapture capture(folder_);
  // Relative names, so that they start with the characters gnuplot reads.
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  struct RestoreCwd {
    std::filesystem::path cwd;
    ~RestoreCwd() { std::filesystem::current_path(cwd); }
  } restore{saved_cwd};
  for (const std::string name : {"it's \"quoted\".svg", "|touch piped.svg", "~home.svg"}) {
    PlotCapture::capture_into(path("capture"));
    bench({"--track", kEasy, "--plot", name});
    EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
    EXPECT_EQ(read_file(path("capture/script")).find(name), std::string::npos) << name;
    const std::string drawn = read_file(path("capture/output"));
    EXPECT_TRUE(drawn.starts_with("/") && drawn.ends_with("/plot.svg")) << drawn;
    std::filesystem::remove_all(path("capture"));
  }
  EXPECT_FALSE(std::filesystem::exists(path("piped.svg"))) << "gnuplot ran the name as a command";

  const auto refused = tests::run_sat_host({"bench", "--progress", "none", "--track", kEasy, "--out",
                                            path("results.jsonl"), "--plot", "x.png\nsystem(\"touch ran\")\n.png"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("plot file name x.png\\x0asystem(\"touch ran\")\\x0a.png: contains a control character"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("total:"), std::string::npos) << "refused before the batch ran";
  EXPECT_FALSE(std::filesystem::exists(path("ran")));
}

TEST_F(BatchCommandTest, APlotWithoutGnuplotSaysWhatIsMissing) {
  // The results are made while PATH is still intact, so only the plotting step of report can miss
  // gnuplot.
  bench({"--track", kEasy, "--out", path("results.jsonl")});
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", folder_.c_str(), 1);  // a folder without gnuplot
  const auto run = tests::run_sat_host({"report", path("results.jsonl"), "--plot", path("plot.png")});
  ::setenv("PATH", saved.c_str(), 1);
  // The missing program is still an error by status, though the summary was already printed. One
  // track without --seeds makes the single run counted in it.
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("gnuplot is not installed"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("total: 1 runs"), std::string::npos) << "the summary comes first:\n" << run.out;
}

// One command line that must be refused. The message is a part of the expected error text, not the
// whole of it, and the name labels the case when GoogleTest prints the parameter.
struct BadRequest {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;

  friend void PrintTo(const BadRequest& entry, std::ostream* out) { *out << entry.name; }
};

class BadRequestTest : public testing::TestWithParam<BadRequest> {};

TEST_P(BadRequestTest, ExitsTwoWithAClearMessage) {
  const auto run = tests::run_sat_host(GetParam().arguments);
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequestTest,
    testing::Values(
        BadRequest{"NoChallenges", {"bench"}, "give the challenges one way"},
        BadRequest{"TwoSources", {"bench", "--track", kEasy, "--cnf-dir", "/"}, "give the challenges one way"},
        BadRequest{"BadTrack", {"bench", "--track", "n=5"}, "a string of the form 'key=value,key=value'"},
        BadRequest{"TrackTheGeneratorRefuses",
                   {"bench", "--track", "num_variables=0,clauses_to_variables_permille=4000"},
                   "1 <= num_variables"},
        BadRequest{"RepeatedTrack", {"bench", "--track", kEasy, "--track", kEasy}, "is given twice"},
        BadRequest{"SweepWithoutRatios", {"bench", "--num-variables", "20"}, "needs both --num-variables and --ratios"},
        BadRequest{"BadRatios", {"bench", "--num-variables", "20", "--ratios", "4:3:1"}, "FROM <= TO"},
        BadRequest{"RatiosNotNumbers", {"bench", "--num-variables", "20", "--ratios", "a:b:c"}, "decimal numbers"},
        BadRequest{"ShardOutOfRange", {"bench", "--track", kEasy, "--shard", "3/3"}, "0 <= K < N"},
        BadRequest{"BadBaseSeed", {"bench", "--track", kEasy, "--base-seed", "xyz"}, "--base-seed xyz"},
        BadRequest{
            "ZeroSeeds", {"bench", "--track", kEasy, "--seeds", "0"}, "--seeds: expected a decimal integer from 1 to"},
        BadRequest{"ResumeWithoutOut",
                   {"bench", "--track", kEasy, "--resume"},
                   "sat-host bench: --resume and --force need --out, the result file they apply to"},
        BadRequest{"ForceWithoutOut", {"bench", "--track", kEasy, "--force"}, "--resume and --force need --out"},
        BadRequest{"MissingCnfDir", {"bench", "--cnf-dir", "/nonexistent/folder"}, "cannot read the folder"},
        BadRequest{"CnfDirTwice",
                   {"bench", "--cnf-dir", BRENMAR_SHARED_DIR "/data/satlib/uf20-91", "--cnf-dir",
                    BRENMAR_SHARED_DIR "/data/satlib/uf20-91"},
                   "is given twice"},
        BadRequest{"CsvIntoAMissingFolder",
                   {"bench", "--track", kEasy, "--csv", "/nonexistent/folder/s.csv"},
                   "--csv /nonexistent/folder/s.csv: cannot write into /nonexistent/folder"},
        BadRequest{"UnknownGroup", {"report", "/dev/null", "--group", "ratio"}, "--group"},
        BadRequest{"PlotExtension", {"report", "/dev/null", "--plot", "plot.jpg"}, "must end in .png or .svg"},
        BadRequest{"ReportOfNonResults", {"report", BRENMAR_SOURCE_DIR "/CMakeLists.txt"}, "not a JSON result line"},
        BadRequest{"ReportLineWithoutTrack",
                   {"report", BRENMAR_SHARED_DIR "/data/json-test-suite/test_parsing/y_object_simple.json"},
                   "the key \"track\" is missing"},
        BadRequest{"VerifyWithoutChallenge", {"verify", "--solution", "x"}, "no challenge given"}));

}  // namespace
