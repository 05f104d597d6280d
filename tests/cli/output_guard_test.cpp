// No output of any command replaces an input, a file of an input folder or
// another output, under any name (another spelling, a symlink), and no
// folder is read twice: each is refused before any work, naming both, and
// every file stays as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSatlib = BRENMAR_SHARED_DIR "/data/satlib/uf20-91/";
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";

struct Clash {
  std::string name;
  std::vector<std::string> arguments;  // "DIR" stands for the test's folder
  std::vector<std::string> named;      // what the refusal names ("DIR" as above)

  friend void PrintTo(const Clash& entry, std::ostream* out) { *out << entry.name; }
};

// Every entry under `folder`: a file's content, a link's target, "folder".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = tests::read_file(entry.path().string());
    }
  }
  return entries;
}

class OutputGuardTest : public testing::TestWithParam<Clash> {
 protected:
  // in.cnf and its symlink; d/ with two DIMACS files, and a link to d; a
  // file in a subfolder of deep/; the results of a batch over d (its lines
  // name d's files), r.jsonl.
  void SetUp() override {
    fs::copy_file(kSatlib + "uf20-01.cnf", path("in.cnf"));
    ASSERT_EQ(::symlink("in.cnf", path("in-link.cnf").c_str()), 0);
    fs::create_directory(path("d"));
    fs::copy_file(kSatlib + "uf20-01.cnf", path("d/a.cnf"));
    fs::copy_file(kSatlib + "uf20-02.cnf", path("d/b.cnf"));
    ASSERT_EQ(::symlink("d", path("d-link").c_str()), 0);
    fs::create_directories(path("deep/inner"));
    fs::copy_file(kSatlib + "uf20-03.cnf", path("deep/inner/c.cnf"));
    ASSERT_EQ(::symlink("x.json", path("dangling.json").c_str()), 0);
    const tests::ToolRun bench = tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none",
                                                      "--cnf-dir", path("d"), "--out", path("r.jsonl")});
    ASSERT_EQ(bench.exit_status, 0) << bench.err;
  }

  std::string path(const std::string& name) const { return temp_.file(name); }

  std::string in_folder(std::string text) const {
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + 1)) {
      text.replace(at, 3, temp_.path().string());
    }
    return text;
  }

  tests::TempFolder temp_{"output_guard_test"};
};

TEST_P(OutputGuardTest, RefusesBeforeAnyWorkNamingBothAndChangesNothing) {
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) arguments.push_back(in_folder(argument));
  if (arguments.front() == "bench" || arguments.front() == "replay") {
    arguments.insert(arguments.begin() + 1, {"--progress", "none"});
  }
  // The lines name the files of the test's folder.
  if (arguments.front() == "replay") arguments.insert(arguments.begin() + 1, {"--root", temp_.path().string()});
  arguments.insert(arguments.begin() + 1, {"--module", BRENMAR_MODULE_PATH});
  if (arguments.front() == "report" || arguments.front() == "compare") {
    arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
  }
  const auto before = snapshot(temp_.path());
  const tests::ToolRun run = tests::run_sat_host(arguments);
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(run.out.empty()) << "nothing ran: " << run.out;
  for (const std::string& named : GetParam().named) EXPECT_TRUE(tests::contains(run.err, in_folder(named))) << run.err;
  EXPECT_EQ(snapshot(temp_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputGuardTest,
    testing::Values(Clash{"SolutionOutOverThePositionalInput",
                          {"solve", "DIR/in.cnf", "--solution-out", "DIR/in.cnf"},
                          {"--solution-out DIR/in.cnf is the same file as the challenge DIR/in.cnf"}},
                    Clash{"CertificateOutOverTheInput",
                          {"solve", "--cnf", "DIR/in.cnf", "--certificate-out", "DIR/in.cnf"},
                          {"--certificate-out DIR/in.cnf", "--cnf DIR/in.cnf"}},
                    Clash{"CertificateOutThroughASymlinkToTheInput",
                          {"solve", "DIR/in.cnf", "--certificate-out", "DIR/in-link.cnf"},
                          {"--certificate-out DIR/in-link.cnf", "the challenge DIR/in.cnf"}},
                    Clash{"CertificateOutOverTheModule",
                          {"solve", "DIR/in.cnf", "--certificate-out", BRENMAR_MODULE_PATH},
                          {"--module " BRENMAR_MODULE_PATH}},
                    Clash{"CertificateAndSolutionOneNewFile",
                          {"solve", "DIR/in.cnf", "--certificate-out", "DIR/x.json", "--solution-out", "DIR/x.json"},
                          {"--solution-out DIR/x.json", "--certificate-out DIR/x.json"}},
                    Clash{"CertificateAndSolutionOneNewFileThroughADanglingLink",
                          {"solve", "DIR/in.cnf", "--certificate-out", "DIR/x.json", "--solution-out",
                           "DIR/dangling.json"},
                          {"--solution-out DIR/dangling.json", "--certificate-out DIR/x.json"}},
                    Clash{"BenchCsvOverItsOut",
                          {"bench", "--track", kEasy, "--out", "DIR/new.jsonl", "--csv", "DIR/new.jsonl"},
                          {"--csv DIR/new.jsonl", "--out DIR/new.jsonl"}},
                    Clash{"BenchPlotOverItsOut",
                          {"bench", "--track", kEasy, "--out", "DIR/p.svg", "--plot", "DIR/p.svg"},
                          {"--plot DIR/p.svg", "--out DIR/p.svg"}},
                    Clash{"BenchPageOverItsOut",
                          {"bench", "--track", kEasy, "--out", "DIR/p.html", "--html", "DIR/p.html"},
                          {"--html DIR/p.html", "--out DIR/p.html"}},
                    Clash{"BenchCsvOverAFileOfItsFolder",
                          {"bench", "--cnf-dir", "DIR/d", "--csv", "DIR/d/a.cnf"},
                          {"--csv DIR/d/a.cnf", "DIR/d/a.cnf, a file of --cnf-dir DIR/d"}},
                    Clash{"BenchForcedOutOverAFileOfItsFolderThroughALink",
                          {"bench", "--cnf-dir", "DIR/d-link", "--out", "DIR/d/a.cnf", "--force"},
                          {"--out DIR/d/a.cnf", "a file of --cnf-dir DIR/d-link"}},
                    Clash{"BenchFolderUnderAnotherSpelling",
                          {"bench", "--cnf-dir", "DIR/d", "--cnf-dir", "DIR/./d"},
                          {"--cnf-dir DIR/./d is given twice: it is the same as --cnf-dir DIR/d"}},
                    Clash{"BenchFolderAndASymlinkToIt",
                          {"bench", "--cnf-dir", "DIR/d", "--cnf-dir", "DIR/d-link"},
                          {"--cnf-dir DIR/d-link is given twice"}},
                    Clash{"ReportCsvOverItsResults",
                          {"report", "DIR/r.jsonl", "--csv", "DIR/r.jsonl"},
                          {"--csv DIR/r.jsonl is the same file as the result file DIR/r.jsonl"}},
                    Clash{"ReportRunsCsvOverItsCsv",
                          {"report", "DIR/r.jsonl", "--csv", "DIR/s.csv", "--runs-csv", "DIR/./s.csv"},
                          {"--runs-csv DIR/./s.csv is the same file as --csv DIR/s.csv"}},
                    Clash{"BenchRunsCsvOverANamedFile",
                          {"bench", "DIR/in.cnf", "--runs-csv", "DIR/in-link.cnf"},
                          {"--runs-csv DIR/in-link.cnf is the same file as the file DIR/in.cnf"}},
                    Clash{"BenchOutOverAFileOfASubfolder",
                          {"bench", "--cnf-dir", "DIR/deep", "--recursive", "--out", "DIR/deep/inner/c.cnf", "--force"},
                          {"--out DIR/deep/inner/c.cnf is the same file as the file DIR/deep/inner/c.cnf"}},
                    Clash{"ReportPageOverItsResultsThroughALink",
                          {"report", "DIR/r.jsonl", "--html", "DIR/d-link/../r.jsonl"},
                          {"the result file DIR/r.jsonl"}},
                    Clash{"CompareCsvOverAResultFile",
                          {"compare", "DIR/r.jsonl", "DIR/r.jsonl", "--csv", "DIR/r.jsonl"},
                          {"--csv DIR/r.jsonl is the same file as the result file DIR/r.jsonl"}},
                    Clash{"ComparePageOverItsCsv",
                          {"compare", "DIR/r.jsonl", "DIR/r.jsonl", "--csv", "DIR/c.html", "--html", "DIR/c.html"},
                          {"--html DIR/c.html is the same file as --csv DIR/c.html"}},
                    Clash{"ReplayOutOverItsResults",
                          {"replay", "DIR/r.jsonl", "--out", "DIR/r.jsonl"},
                          {"--out DIR/r.jsonl is the same file as the results file DIR/r.jsonl"}},
                    Clash{"ReplayOutOverAChallengeItsLinesName",
                          {"replay", "DIR/r.jsonl", "--out", "DIR/d-link/b.cnf"},
                          {"--out DIR/d-link/b.cnf", "the challenge file DIR/d/b.cnf"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
