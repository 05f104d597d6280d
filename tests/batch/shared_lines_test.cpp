// A results file from someone else cannot steer the reader's tool: replay
// reads only regular files under --root and never shows their bytes, the
// page's commands load the module its maker chose, names with control bytes
// reach the terminal escaped, a hyperparameter text of another digest is
// named, and a folder's odd entries are judged one by one.  Every hostile
// line is a line of a real batch, edited in the test's temporary folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/sha256.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tests::contains;
using tests::read_file;
using tests::write_file;

const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kGolden = std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/";

std::vector<Json> read_lines(const std::string& path) { return tests::read_json_lines<Json>(path); }

void write_lines(const std::string& path, const std::vector<Json>& lines) {
  std::string text;
  for (const Json& line : lines) text += line.dump() + "\n";
  write_file(path, text);
}

bool has_control_byte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
  }
  return false;
}

class SharedLinesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ + "/cnfs");
    std::filesystem::copy_file(kGolden + "satlib-uf20-01.cnf", root_ + "/cnfs/a.cnf");
    // Outside the root: what a hostile line would like the reader to open.
    write_file(outside_, "c SECRET-OUTSIDE\np cnf 1 1\n1 0\n");
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  void bench(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"bench", "--progress", "none", "--jobs", "2"});
    const auto run = tests::run_sat_host(arguments);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  }

  tests::ToolRun replay(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"replay", "--progress", "none", "--jobs", "2"});
    return tests::run_sat_host(arguments);
  }

  tests::TempFolder temp_{"shared_lines_test"};
  std::string folder_ = temp_.path().string();
  std::string root_ = folder_ + "/root";
  std::string outside_ = folder_ + "/outside.cnf";
};

TEST_F(SharedLinesTest, ReplayReadsTheLinesFilesUnderTheRootAndKeepsTheirNames) {
  bench({"--cnf-dir", root_ + "/cnfs", "--seeds", "2", "--out", path("results.jsonl")});
  // By default the root is the working folder, which does not hold the batch's files.
  const auto elsewhere = replay({path("results.jsonl")});
  EXPECT_EQ(elsewhere.exit_status, 2) << elsewhere.out << elsewhere.err;
  EXPECT_TRUE(contains(elsewhere.err, "lies outside --root")) << elsewhere.err;

  const auto run = replay({path("results.jsonl"), "--root", root_, "--out", path("agreement.jsonl")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "replay: 2 of 2 run(s) agree\n")) << run.out;
  const auto original = read_lines(path("results.jsonl"));
  const auto agreement = read_lines(path("agreement.jsonl"));
  ASSERT_EQ(agreement.size(), original.size());
  for (std::size_t i = 0; i < agreement.size(); ++i) EXPECT_EQ(agreement[i]["file"], original[i]["file"]);

  // A relative name is read from the working folder, as the batch did.
  auto lines = original;
  const std::string relative_name =
      std::filesystem::relative(root_ + "/cnfs/a.cnf", std::filesystem::current_path()).string();
  ASSERT_EQ(relative_name.rfind("..", 0), 0u) << relative_name;
  for (Json& line : lines) line["file"] = relative_name;
  write_lines(path("relative.jsonl"), lines);
  const auto relative = replay({path("relative.jsonl"), "--root", root_});
  EXPECT_EQ(relative.exit_status, 0) << relative.out << relative.err;
}

// A line's `file` set to something the reader's tool must not open or show.
struct SteeredFile {
  std::string name;
  std::function<std::string(const std::string& folder, const std::string& root)> make;  // the line's file
  std::string expected;                                                                 // in the message
};

class SteeredFileTest : public SharedLinesTest, public testing::WithParamInterface<SteeredFile> {};

TEST_P(SteeredFileTest, IsRefusedBeforeAnyRunWithoutShowingItsBytes) {
  bench({"--cnf-dir", root_ + "/cnfs", "--seeds", "1", "--out", path("results.jsonl")});
  auto lines = read_lines(path("results.jsonl"));
  lines.at(0)["file"] = GetParam().make(folder_, root_);
  write_lines(path("steered.jsonl"), lines);
  const auto run = replay({path("steered.jsonl"), "--root", root_});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(contains(run.err, "steered.jsonl:1: cannot read the challenge: ")) << run.err;
  EXPECT_TRUE(contains(run.err, GetParam().expected)) << run.err;
  EXPECT_FALSE(contains(run.err, "SECRET")) << run.err;
  EXPECT_FALSE(has_control_byte(run.err)) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SteeredFileTest,
    testing::Values(
        SteeredFile{"AbsoluteOutside",
                    [](const std::string& folder, const std::string&) { return folder + "/outside.cnf"; },
                    "lies outside --root"},
        SteeredFile{"DotDotOutside",
                    [](const std::string&, const std::string& root) { return root + "/cnfs/../../outside.cnf"; },
                    "lies outside --root"},
        SteeredFile{"SymlinkOutOfTheRoot",
                    [](const std::string& folder, const std::string& root) {
                      std::filesystem::create_symlink(folder + "/outside.cnf", root + "/link.cnf");
                      return root + "/link.cnf";
                    },
                    "lies outside --root"},
        SteeredFile{"Fifo",
                    [](const std::string&, const std::string& root) {
                      if (::mkfifo((root + "/pipe.cnf").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                      return root + "/pipe.cnf";
                    },
                    "pipe.cnf: not a regular file"},
        SteeredFile{"Folder", [](const std::string&, const std::string& root) { return root + "/cnfs"; },
                    "cnfs: not a regular file"},
        SteeredFile{"NotDimacsUnderTheRoot",
                    [](const std::string&, const std::string& root) {
                      write_file(root + "/secret.txt", "SECRET-INSIDE\x1b[2J\n");
                      return root + "/secret.txt";
                    },
                    "secret.txt: not a DIMACS challenge (line 1; the file's bytes are not shown)"},
        SteeredFile{"NotJsonUnderTheRoot",
                    [](const std::string&, const std::string& root) {
                      write_file(root + "/secret.json", "{\"SECRET\": \x1b");
                      return root + "/secret.json";
                    },
                    "secret.json: not a JSON challenge (the file's bytes are not shown)"},
        SteeredFile{"ControlBytesInTheName",
                    [](const std::string&, const std::string& root) { return root + "/x\x1b]0;OWNED\a.cnf"; },
                    "x\\x1b]0;OWNED\\x07.cnf: cannot be resolved under --root"},
        SteeredFile{"Missing", [](const std::string&, const std::string& root) { return root + "/none.cnf"; },
                    "none.cnf: cannot be resolved under --root"}),
    [](const testing::TestParamInfo<SteeredFile>& info) { return info.param.name; });

TEST_F(SharedLinesTest, ThePagesCommandsLoadTheModuleItsMakerChose) {
  bench({"--track", kEasy, "--seeds", "3", "--out", path("results.jsonl")});
  auto lines = read_lines(path("results.jsonl"));
  lines.at(0)["module"] = "evil/evil.so";
  lines.at(1)["module"] = "evil/evil.so";
  lines.at(1)["module_sha256"] = std::string(64, '0');
  write_lines(path("steered.jsonl"), lines);
  const std::string module = BRENMAR_MODULE_PATH;
  const std::string digest = host::sha256_hex(read_file(module));

  const auto run =
      tests::run_sat_host({"report", path("steered.jsonl"), "--html", path("page.html"), "--module", module});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string page = read_file(path("page.html"));
  EXPECT_FALSE(contains(page, "--module evil")) << "a line's module reached a command";
  EXPECT_TRUE(contains(page, "solve --module " + module + " --cnf challenge-" + lines.at(0)["index"].dump()));
  EXPECT_TRUE(contains(page, "solve --module MODULE.so --cnf challenge-" + lines.at(1)["index"].dump()));
  EXPECT_TRUE(contains(page, "The commands load <code>" + module + "</code> (SHA-256 <code>" + digest + "</code>)"));
  EXPECT_TRUE(contains(page, "(SHA-256 " + std::string(64, '0') + ") name <code>MODULE.so</code> instead"));

  // The lines' own build: no placeholder.
  const auto own =
      tests::run_sat_host({"report", path("results.jsonl"), "--html", path("own.html"), "--module", module});
  ASSERT_EQ(own.exit_status, 0) << own.err;
  const std::string own_page = read_file(path("own.html"));
  EXPECT_FALSE(contains(own_page, "MODULE.so"));
  EXPECT_TRUE(contains(own_page, "the build that made every run."));
}

TEST_F(SharedLinesTest, NamesWithControlBytesReachTheTerminalEscaped) {
  const std::string hostile =
      "x\x1b]0;OWNED\a\x1b[2J\rfake line\xc2\x9b"
      "1m.cnf";
  const std::string shown = "x\\x1b]0;OWNED\\x07\\x1b[2J\\x0dfake line\\xc2\\x9b1m.cnf";
  std::filesystem::create_directory(path("cnfs"));
  std::filesystem::copy_file(kGolden + "satlib-uf20-01.cnf", path("cnfs/" + hostile));

  const std::vector<std::string> common = {"--progress", "lines", "--jobs", "1"};
  std::vector<std::string> bench_arguments = {"bench", "--cnf-dir", path("cnfs"),         "--seeds", "1", "--group",
                                              "file",  "--out",     path("results.jsonl")};
  bench_arguments.insert(bench_arguments.end(), common.begin(), common.end());
  std::vector<std::string> replay_arguments = {"replay", path("results.jsonl"), "--root", folder_};
  replay_arguments.insert(replay_arguments.end(), common.begin(), common.end());
  // Each command in turn: the file is recorded first.
  for (const auto& arguments :
       {bench_arguments, std::vector<std::string>{"report", path("results.jsonl"), "--group", "file"},
        replay_arguments}) {
    const auto run = tests::run_sat_host(arguments);
    EXPECT_EQ(run.exit_status, 0) << arguments[0] << run.out << run.err;
    EXPECT_FALSE(has_control_byte(run.out)) << arguments[0] << run.out;
    EXPECT_FALSE(has_control_byte(run.err)) << arguments[0] << run.err;
    EXPECT_FALSE(contains(run.out + run.err, "\xc2\x9b")) << arguments[0];
    if (arguments[0] != "replay") EXPECT_TRUE(contains(run.out, shown)) << arguments[0] << run.out;
    if (arguments[0] != "report") EXPECT_TRUE(contains(run.err, shown)) << arguments[0] << run.err;
  }
}

TEST_F(SharedLinesTest, AHyperparameterTextOfAnotherDigestIsNamedWithBothDigests) {
  const std::string text = "{\"a\": 1}";
  bench({"--track", kEasy, "--seeds", "1", "--hyperparameters", text, "--out", path("results.jsonl")});
  write_file(path("hp.json"), text + "\n");  // an editor's trailing newline
  const auto run = tests::run_sat_host(
      {"report", path("results.jsonl"), "--html", path("page.html"), "--hyperparameters-file", path("hp.json")});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "warning: the hyperparameter text of " + path("hp.json") + " has SHA-256 " +
                                    host::sha256_hex(text + "\n") + ", the runs' has SHA-256 " +
                                    host::sha256_hex(text)))
      << run.err;

  write_file(path("hp.json"), text);
  const auto same = tests::run_sat_host(
      {"report", path("results.jsonl"), "--html", path("page.html"), "--hyperparameters-file", path("hp.json")});
  EXPECT_EQ(same.exit_status, 0) << same.err;
  EXPECT_FALSE(contains(same.err, "warning")) << same.err;
}

// Entries of a --cnf-dir that are no regular file.
struct FolderEntry {
  std::string name;
  std::function<void(const std::string& folder)> make;
  int exit_status;
  std::string expected;  // in the header (status 0) or the error (status 2)
};

class FolderEntryTest : public SharedLinesTest, public testing::WithParamInterface<FolderEntry> {};

TEST_P(FolderEntryTest, IsJudgedOnItsOwn) {
  const std::string cnfs = root_ + "/cnfs";
  GetParam().make(cnfs);
  const auto run = tests::run_sat_host({"bench", "--cnf-dir", cnfs, "--seeds", "1", "--progress", "none"});
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.out << run.err;
  const std::string expected = cnfs + "/" + GetParam().expected;
  if (GetParam().exit_status == 0) {
    EXPECT_TRUE(contains(run.out, "skipped 1 entry that is no regular file: " + expected + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "total: 1 runs")) << run.out;
  } else {
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
    EXPECT_FALSE(contains(run.err, "filesystem error")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FolderEntryTest,
    testing::Values(
        FolderEntry{"Fifo", [](const std::string& cnfs) { ::mkfifo((cnfs + "/p.cnf").c_str(), 0600); }, 0,
                    "p.cnf (a FIFO)"},
        FolderEntry{"FolderNamedCnf",
                    [](const std::string& cnfs) { std::filesystem::create_directory(cnfs + "/d.cnf"); }, 0,
                    "d.cnf (a folder)"},
        FolderEntry{"SymlinkLoop",
                    [](const std::string& cnfs) { std::filesystem::create_symlink("loop.cnf", cnfs + "/loop.cnf"); }, 2,
                    "loop.cnf: cannot tell what the entry is (a symbolic link): Too many levels of symbolic links"},
        FolderEntry{"DanglingSymlink",
                    [](const std::string& cnfs) { std::filesystem::create_symlink("none", cnfs + "/gone.cnf"); }, 2,
                    "gone.cnf: cannot tell what the entry is (a symbolic link): it leads to nothing"}),
    [](const testing::TestParamInfo<FolderEntry>& info) { return info.param.name; });

}  // namespace
