// bench and report as SAT tooling expects them, through the real tool and
// module: folders of plain and compressed files as rows of their own, CSV,
// a time limit that ends one run and not the batch, and result lines that
// say how they were made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/sha256.hpp"
#include "tests/common/compress.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::json;

const std::string kSatlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib";
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";

using tests::read_file;

std::vector<Json> read_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

// The rows of a printed summary, split at blanks, by their first cell.
std::map<std::string, std::vector<std::string>> summary_rows(const std::string& out) {
  // A later line with the same first cell replaces the earlier one, and blank lines are left out.
  // Lines outside the table get an entry too, so tests look rows up by their full folder, file or
  // track text.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream cells(line);
    std::vector<std::string> row;
    for (std::string cell; cells >> cell;) row.push_back(cell);
    if (!row.empty()) rows[row.front()] = row;
  }
  return rows;
}

class BenchConventionsTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Copies a file into a folder made on demand, compressed if a packing is given. The target name
  // is taken as it stands, so the caller has to add the matching .xz or .gz.
  void copy(const std::string& from, const std::string& to, std::optional<tests::Packing> packing = std::nullopt) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    const std::string text = read_file(from);
    std::ofstream(to, std::ios::binary) << (packing ? tests::packed(*packing, text) : text);
  }

  // Puts the subcommand and the common options before the test's own arguments. An unexpected exit
  // status is recorded as a failure, but the run is still returned.
  tests::ToolRun bench(std::vector<std::string> arguments, int expected_status = 0) {
    arguments.insert(arguments.begin(), {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none"});
    tests::ToolRun run = tests::run_sat_host(arguments);
    EXPECT_EQ(run.exit_status, expected_status) << run.out << run.err;
    return run;
  }

  tests::TempFolder temp_{"bench_conventions_test"};
  std::string folder_ = temp_.path().string();
};

// A satisfiable and an unsatisfiable folder give a row each, compressed
// files included, and a compressed copy runs the plain file's challenges.
TEST_F(BenchConventionsTest, FoldersAreRowsAndCompressedCopiesRunTheSameChallenges) {
  copy(kSatlib + "/uf20-91/uf20-01.cnf", path("sat/uf20-01.cnf"));
  copy(kSatlib + "/uf20-91/uf20-02.cnf", path("sat/uf20-02.cnf.xz"), tests::Packing::xz);
  copy(kSatlib + "/uuf50-218/uuf50-01.cnf", path("unsat/uuf50-01.cnf.gz"), tests::Packing::gzip);
  copy(kSatlib + "/uf20-91/uf20-02.cnf", path("plain/uf20-02.cnf"));
  const tests::ToolRun run = bench({"--cnf-dir", path("sat"), "--cnf-dir", path("unsat"), "--seeds", "2", "--out",
                                    path("r.jsonl"), "--csv", path("s.csv"), "--no-times"});
  auto rows = summary_rows(run.out);
  ASSERT_EQ(rows.count("folder"), 1u) << run.out;
  ASSERT_EQ(rows.count("sat"), 1u) << run.out;
  ASSERT_EQ(rows.count("unsat"), 1u) << run.out;
  EXPECT_EQ(rows["sat"][1], "4");
  EXPECT_EQ(rows["unsat"][2], "0/2");
  EXPECT_EQ(read_file(path("s.csv")).substr(0, read_file(path("s.csv")).find('\n') + 1),
            "folder,runs,solved,out_of_fuel,failed,median_fuel,median_fuel_is_lower_bound,median_peak_bytes,"
            "timed_out\r\n");
  EXPECT_EQ(tests::count_lines(read_file(path("s.csv"))), 3u);

  // One row per file through report, three files.
  const tests::ToolRun by_file = tests::run_sat_host({"report", path("r.jsonl"), "--group", "file", "--no-times"});
  EXPECT_EQ(by_file.exit_status, 0) << by_file.err;
  rows = summary_rows(by_file.out);
  EXPECT_EQ(rows.count("sat/uf20-02.cnf.xz"), 1u) << by_file.out;
  EXPECT_EQ(rows.count("unsat/uuf50-01.cnf.gz"), 1u) << by_file.out;

  bench({"--cnf-dir", path("plain"), "--seeds", "2", "--out", path("plain.jsonl")});
  std::map<std::uint64_t, Json> packed_runs, plain_runs;
  for (const Json& line : read_lines(path("r.jsonl"))) {
    if (line["file"] == path("sat/uf20-02.cnf.xz")) packed_runs[line["run"].get<std::uint64_t>()] = line;
  }
  for (const Json& line : read_lines(path("plain.jsonl"))) plain_runs[line["run"].get<std::uint64_t>()] = line;
  ASSERT_EQ(packed_runs.size(), 2u);
  for (const auto& [run_number, line] : plain_runs) {
    EXPECT_EQ(packed_runs[run_number]["seed"], line["seed"]) << run_number;
    EXPECT_EQ(packed_runs[run_number]["runtime_signature"], line["runtime_signature"]) << run_number;
  }
}

TEST_F(BenchConventionsTest, ATimeLimitEndsTheLongRunAndTheBatchGoesOn) {
  // 200000 variables at 4.2 clauses each make 840000 clauses, meant to be far more than 0.3
  // seconds allows, while the 20-variable track finishes well within it.
  const std::string big = "num_variables=200000,clauses_to_variables_permille=4200";
  const tests::ToolRun run = bench({"--track", kEasy, "--track", big, "--timeout", "0.3", "--out", path("r.jsonl")});
  std::map<std::string, Json> by_track;
  for (const Json& line : read_lines(path("r.jsonl"))) by_track[line["track"].get<std::string>()] = line;
  // The run that was stopped must leave a line as well, so both tracks are expected.
  ASSERT_EQ(by_track.size(), 2u);
  EXPECT_EQ(by_track[big]["outcome"], "timed_out");
  EXPECT_FALSE(by_track[big]["solved"].get<bool>());
  EXPECT_EQ(by_track[kEasy]["outcome"], "completed");
  auto rows = summary_rows(run.out);
  // Guards the reads of cells 7 and 9 below.
  ASSERT_GE(rows[big].size(), 10u) << run.out;
  EXPECT_EQ(rows[big][7], "-") << "a timed-out run has no fuel figure";
  EXPECT_EQ(rows[big][9], "1") << run.out;
  EXPECT_NE(run.out.find(", 1 timed out\n"), std::string::npos) << run.out;

  // A limit of zero is refused with status 2 and does not mean "no limit".
  EXPECT_EQ(tests::run_sat_host({"bench", "--track", kEasy, "--timeout", "0"}).exit_status, 2);
}

TEST_F(BenchConventionsTest, EveryLineSaysHowItWasMadeAndKeepsTheDigestsOfItsRecordings) {
  bench({"--track", kEasy, "--seeds", "2", "--out", path("all.jsonl")});
  // The same batch again, this time without its recordings in the lines; only the digests are left
  // to compare.
  bench({"--track", kEasy, "--seeds", "2", "--out", path("none.jsonl"), "--solutions", "none"});
  const std::vector<Json> all = read_lines(path("all.jsonl"));
  const std::vector<Json> none = read_lines(path("none.jsonl"));
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(none.size(), 2u);
  const std::string module_sha256 = host::sha256_file_hex(BRENMAR_MODULE_PATH);
  std::map<std::uint64_t, Json> digests;
  for (const Json& line : all) {
    EXPECT_EQ(line["module_sha256"], module_sha256);
    for (const char* key : {"tool_version", "host", "started_at", "command_line"}) {
      // The type is checked first because get would throw on a value that is not a string.
      EXPECT_TRUE(line[key].is_string() && !line[key].get<std::string>().empty()) << key << ": " << line.dump();
    }
    // Holds because the bench helper puts --module directly after the subcommand.
    EXPECT_NE(line["command_line"].get<std::string>().find(" bench --module "), std::string::npos);
    for (const char* key : {"user_seconds", "system_seconds", "max_rss_bytes"}) {
      EXPECT_TRUE(line[key].is_number()) << key << ": " << line.dump();
    }
    EXPECT_EQ(line["solution_sha256"].size(), line["solutions"].size());
    // One zero byte for each of the 20 variables of kEasy.
    EXPECT_EQ(line["solution_sha256"][0], host::sha256_hex(std::string(20, '\0')));  // the all-false recording
    // Kept by index, so the comparison below does not depend on the order in which either batch
    // wrote its lines.
    digests[line["index"].get<std::uint64_t>()] = line["solution_sha256"];
  }
  for (const Json& line : none) {
    EXPECT_TRUE(line["solutions"].empty()) << line.dump();
    // Leaving out the solutions must not change the digests: the same values are expected, in the
    // same order.
    EXPECT_EQ(line["solution_sha256"], digests[line["index"].get<std::uint64_t>()]);
  }
}

}  // namespace
