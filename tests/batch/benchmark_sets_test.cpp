// Benchmark sets as they come, through the real tool and module: files named
// one by one, lists of files, folders with subfolders.  Each file's seeds and
// the batch's identity follow its name below where it came from; groups are
// named short and come in the command line's order; a file's run names no
// made-up track.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/run_seed.hpp"
#include "host/model/seed_hex.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kSatlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib";

// The first cell of every row of a printed summary between its header
// (starting with `header`) and the total line, in order.
std::vector<std::string> summary_groups(const std::string& out, const std::string& header) {
  std::vector<std::string> groups;
  std::istringstream in(out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("total:", 0) == 0) break;
    if (inside) groups.push_back(line.substr(0, line.find("  ")));
    if (line.rfind(header + " ", 0) == 0) inside = true;
  }
  return groups;
}

std::string batch_id_of(const std::string& out) {
  const std::size_t at = out.find("batch id: ");
  return at == std::string::npos ? std::string() : out.substr(at + 10, 64);
}

class BenchmarkSetsTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp_.file(name); }

  // A SATLIB file copied to `name` below the test's folder.
  void place(const std::string& satlib_file, const std::string& name) const {
    fs::create_directories(fs::path(path(name)).parent_path());
    fs::copy_file(kSatlib + "/" + satlib_file, path(name));
  }

  tests::ToolRun bench(std::vector<std::string> arguments, int expected_status = 0) const {
    arguments.insert(arguments.begin(),
                     {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--no-times", "--jobs", "4"});
    tests::ToolRun run = tests::run_sat_host(arguments);
    EXPECT_EQ(run.exit_status, expected_status) << run.out << run.err;
    return run;
  }

  tests::TempFolder temp_{"benchmark_sets_test"};
};

struct SetCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // SATLIB file -> place below the test's folder
  std::vector<std::pair<std::string, std::string>> texts;  // other files: place -> text
  std::vector<std::string> arguments;                      // places below the test's folder start with "@"
  std::vector<std::string> names;                          // file_name of each challenge, in batch order
  std::vector<std::string> folders;                        // the summary's rows, in order

  friend void PrintTo(const SetCase& entry, std::ostream* out) { *out << entry.name; }
};

class BenchmarkSetTest : public BenchmarkSetsTest, public testing::WithParamInterface<SetCase> {};

// Each way of naming a set runs its files in the order given, seeds every
// run from the file's name below where it came from, and names the rows by
// the folder or list, never by an absolute path.
TEST_P(BenchmarkSetTest, RunsTheSetInOrderSeededByRelativeNames) {
  const SetCase& set = GetParam();
  for (const auto& [from, to] : set.files) place(from, to);
  for (const auto& [to, text] : set.texts) tests::write_file(path(to), text);
  std::vector<std::string> arguments;
  for (const std::string& argument : set.arguments)
    arguments.push_back(argument[0] == '@' ? path(argument.substr(1)) : argument);
  arguments.insert(arguments.end(), {"--seeds", "2", "--out", path("r.jsonl")});
  const tests::ToolRun run = bench(arguments);

  std::map<std::uint64_t, Json> lines;
  for (const Json& line : tests::read_json_lines<Json>(path("r.jsonl")))
    lines[line["index"].get<std::uint64_t>()] = line;
  ASSERT_EQ(lines.size(), 2 * set.names.size());
  for (const auto& [index, line] : lines) {
    const std::string& name = set.names[index / 2];
    EXPECT_EQ(line["file_name"], name) << index;
    EXPECT_EQ(line["seed"], host::format_seed_hex(host::derive_run_seed(host::Seed{}, name, index % 2))) << index;
    EXPECT_TRUE(line["track"].is_null()) << line.dump();
    EXPECT_TRUE(line["num_variables"].is_number() && line["num_clauses"].is_number()) << line.dump();
  }
  EXPECT_EQ(summary_groups(run.out, "folder"), set.folders) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BenchmarkSetTest,
    testing::Values(
        SetCase{"NamedFiles",
                {{"uf50-218/uf50-01.cnf", "b/uf50-01.cnf"}, {"uf20-91/uf20-01.cnf", "a/uf20-01.cnf"}},
                {},
                {"@b/uf50-01.cnf", "@a/uf20-01.cnf"},
                {"uf50-01.cnf", "uf20-01.cnf"},
                {"b", "a"}},
        SetCase{"ListRelativeToItsFolder",
                {{"uf20-91/uf20-01.cnf", "sets/uf20/uf20-01.cnf"}, {"uf50-218/uf50-01.cnf", "sets/uf50-01.cnf"}},
                {{"sets/main.txt", "# instances\n\n  uf50-01.cnf  \r\nuf20/uf20-01.cnf\n   # indented comment\n"}},
                {"--cnf-list", "@sets/main.txt"},
                {"uf50-01.cnf", "uf20/uf20-01.cnf"},
                {"main", "main/uf20"}},
        SetCase{"RecursiveFolder",
                {{"uf20-91/uf20-02.cnf", "set/uf20-02.cnf"},
                 {"uf20-91/uf20-01.cnf", "set/nest/sub/uf20-01.cnf"},
                 {"uf50-218/uf50-01.cnf", "set/nest/uf50-01.cnf"}},
                {},
                {"--cnf-dir", "@set", "--recursive"},
                {"nest/sub/uf20-01.cnf", "nest/uf50-01.cnf", "uf20-02.cnf"},
                {"set/nest/sub", "set/nest", "set"}},
        SetCase{"FoldersOfOneNameToldApart",
                {{"uf20-91/uf20-01.cnf", "x/set/uf20-01.cnf"}, {"uf20-91/uf20-02.cnf", "y/set/uf20-02.cnf"}},
                {},
                {"--cnf-dir", "@y/set", "--cnf-dir", "@x/set"},
                {"uf20-02.cnf", "uf20-01.cnf"},
                {"y/set", "x/set"}},
        SetCase{"SourcesMixedInCommandLineOrder",
                {{"uf20-91/uf20-01.cnf", "d/uf20-01.cnf"}, {"uf20-91/uf20-02.cnf", "f/uf20-02.cnf"}},
                {},
                {"--cnf-dir", "@d", "@f/uf20-02.cnf"},
                {"uf20-01.cnf", "uf20-02.cnf"},
                {"d", "f"}}),
    [](const testing::TestParamInfo<SetCase>& info) { return info.param.name; });

// The identity follows the names and contents: the same tree elsewhere, or
// listed instead of walked, is the same batch; a file directly in a folder
// keeps the identity it had before subfolders counted.
TEST_F(BenchmarkSetsTest, TheIdentityFollowsRelativeNamesNotPaths) {
  place("uf20-91/uf20-01.cnf", "one/nest/uf20-01.cnf");
  place("uf20-91/uf20-02.cnf", "one/uf20-02.cnf");
  fs::copy(path("one"), path("two"), fs::copy_options::recursive);
  tests::write_file(path("two/list"), "nest/uf20-01.cnf\nuf20-02.cnf\n");
  const std::string walked = batch_id_of(bench({"--cnf-dir", path("one"), "--recursive"}).out);
  EXPECT_EQ(batch_id_of(bench({"--cnf-dir", path("two"), "--recursive"}).out), walked);
  EXPECT_EQ(batch_id_of(bench({"--cnf-list", path("two/list")}).out), walked);
  tests::write_file(path("two/other"), "uf20-02.cnf\nnest/uf20-01.cnf\n");
  EXPECT_NE(batch_id_of(bench({"--cnf-list", path("two/other")}).out), walked) << "the order is the batch's";

  // Without --recursive the subfolder's file is left out, and said so.
  const tests::ToolRun flat = bench({"--cnf-dir", path("one")});
  EXPECT_NE(flat.out.find("1 challenge(s) from 1 DIMACS file(s)"), std::string::npos) << flat.out;
  EXPECT_NE(flat.err.find("1 file(s) in subfolders left out (--recursive runs them)"), std::string::npos) << flat.err;
}

// A file batch's lines name no track: --group track goes by the files' size,
// and replay reruns the lines; report still reads lines of older tools, whose
// files carried a track made from their size and no name.
TEST_F(BenchmarkSetsTest, FilesGroupBySizeAndOldLinesStillRead) {
  const tests::ToolRun run = bench({kSatlib + "/uf20-91/uf20-01.cnf", kSatlib + "/uf50-218/uf50-01.cnf",
                                    kSatlib + "/uf20-91/uf20-02.cnf", "--group", "track", "--out", path("r.jsonl")});
  EXPECT_EQ(summary_groups(run.out, "track"),
            (std::vector<std::string>{"num_variables=20,num_clauses=91", "num_variables=50,num_clauses=218"}))
      << run.out;
  // The lines name the shared data's files: replay reads them under --root.
  const tests::ToolRun replay =
      tests::run_sat_host({"replay", path("r.jsonl"), "--progress", "none", "--root", kSatlib});
  EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;

  std::string old_lines;
  for (Json line : tests::read_json_lines<Json>(path("r.jsonl"))) {
    line["track"] = "num_variables=20,clauses_to_variables_permille=4550";
    line.erase("file_name");
    line.erase("file_origin");
    old_lines += line.dump() + "\n";
  }
  tests::write_file(path("old.jsonl"), old_lines);
  const tests::ToolRun report = tests::run_sat_host({"report", path("old.jsonl"), "--group", "track", "--no-times"});
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_EQ(summary_groups(report.out, "track"),
            std::vector<std::string>{"num_variables=20,clauses_to_variables_permille=4550"})
      << report.out;
}

struct Refusal {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;

  friend void PrintTo(const Refusal& entry, std::ostream* out) { *out << entry.name; }
};

class RefusedSetTest : public BenchmarkSetsTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedSetTest, ExitsTwoNamingTheProblem) {
  place("uf20-91/uf20-01.cnf", "a/uf20-01.cnf");
  place("uf20-91/uf20-02.cnf", "b/uf20-01.cnf");
  place("uf20-91/uf20-03.cnf", "b/nest/uf20-03.cnf");
  tests::write_file(path("empty.txt"), "# nothing yet\n\n");
  tests::write_file(path("a/same.txt"), "uf20-01.cnf\n");
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) {
    arguments.push_back(argument[0] == '@' ? path(argument.substr(1)) : argument);
  }
  const tests::ToolRun run = bench(arguments, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "") << "nothing runs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSetTest,
    testing::Values(
        Refusal{"SameNameInTwoFolders",
                {"--cnf-dir", "@a", "--cnf-dir", "@b"},
                "have the same name uf20-01.cnf in the batch"},
        Refusal{"SameNameNamedTwice", {"@a/uf20-01.cnf", "@b/uf20-01.cnf"}, "have the same name"},
        Refusal{"SameFileTwice", {"@a/uf20-01.cnf", "@a/uf20-01.cnf"}, "the file is given twice"},
        Refusal{"SameNameListed", {"--cnf-list", "@a/same.txt", "@b/uf20-01.cnf"}, "have the same name"},
        Refusal{"EmptyList", {"--cnf-list", "@empty.txt"}, "empty.txt: the list names no file"},
        Refusal{"MissingList", {"--cnf-list", "@none.txt"}, "none.txt"},
        Refusal{"RecursiveWithoutFolder", {"@a/uf20-01.cnf", "--recursive"}, "--recursive applies to --cnf-dir"},
        Refusal{"OnlySubfolders", {"--cnf-dir", "@b/..", "--cnf-dir", "@a"}, "--recursive runs them"},
        Refusal{"FilesAndTracks",
                {"@a/uf20-01.cnf", "--track", "num_variables=20,clauses_to_variables_permille=3000"},
                "give the challenges one way"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
