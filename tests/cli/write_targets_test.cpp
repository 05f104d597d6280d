// Where the tool's writes land, through the real binary: a symlinked output
// is written through to its target; an output that is not a regular file (a
// pipe, a socket, a folder) is refused before any work; a failed write (a
// full standard output, a file size limit) ends every command with status 74
// naming the output and leaves no cut or temporary file; a signal that ends
// the tool mid-write leaves no temporary file either.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kUf20 = BRENMAR_SHARED_DIR "/data/satlib/uf20-91/uf20-01.cnf";
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";

// A failed write, whatever the command (EX_IOERR of sysexits).
constexpr int kWriteFailedStatus = 74;

// The temporary files the whole-file writer makes are named so.
bool has_temporary_files(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".sat-host-")) return true;
  }
  return false;
}

class WriteTargetsTest : public testing::Test {
 protected:
  // r.jsonl: the result lines of a small batch of files, for report and
  // replay; other.jsonl: the same runs with another fuel budget, for compare.
  static void SetUpTestSuite() {
    shared_.emplace("write_targets_results");
    fs::create_directory(shared_->file("d"));
    fs::copy_file(kUf20, shared_->file("d/a.cnf"));
    fs::copy_file(BRENMAR_SHARED_DIR "/data/satlib/uf20-91/uf20-02.cnf", shared_->file("d/b.cnf"));
    for (const auto& [name, fuel] :
         {std::pair<const char*, const char*>{"r.jsonl", "4611686018427387904"}, {"other.jsonl", "100000"}}) {
      const tests::ToolRun bench =
          tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--cnf-dir",
                               shared_->file("d"), "--fuel", fuel, "--out", shared_->file(name)});
      ASSERT_EQ(bench.exit_status, 0) << bench.err;
    }
  }
  static void TearDownTestSuite() { shared_.reset(); }

  std::string path(const std::string& name) const { return temp_.file(name); }

  // "DIR" in an argument stands for the test's folder, "RESULTS" for r.jsonl,
  // "OTHER" for the lines of another batch of the same runs.
  std::vector<std::string> expanded(const std::vector<std::string>& arguments) const {
    std::vector<std::string> out;
    for (std::string argument : arguments) {
      for (const auto& [word, value] : {std::pair<std::string, std::string>{"RESULTS", shared_->file("r.jsonl")},
                                        {"OTHER", shared_->file("other.jsonl")},
                                        {"DIR", temp_.path().string()}}) {
        for (std::size_t at = argument.find(word); at != std::string::npos; at = argument.find(word, at + 1)) {
          argument.replace(at, word.size(), value);
        }
      }
      out.push_back(argument);
    }
    return out;
  }

  // sat-host with `arguments`, the module given to the commands that load one.
  tests::ToolRun run_tool(std::vector<std::string> arguments, const std::vector<std::string>& before = {}) const {
    arguments = expanded(arguments);
    const std::string command = arguments.front();
    if (command == "bench" || command == "replay") arguments.insert(arguments.begin() + 1, {"--progress", "none"});
    // The lines name the files of the suite's folder.
    if (command == "replay") arguments.insert(arguments.begin() + 1, {"--root", shared_->path().string()});
    if (command == "bench" || command == "replay" || command == "solve") {
      arguments.insert(arguments.begin() + 1, {"--module", BRENMAR_MODULE_PATH});
    }
    std::vector<std::string> full = expanded(before);
    full.push_back(BRENMAR_SAT_HOST_PATH);
    full.insert(full.end(), arguments.begin(), arguments.end());
    return tests::run_program(full.front(), std::vector<std::string>(full.begin() + 1, full.end()));
  }

  static std::optional<tests::TempFolder> shared_;
  tests::TempFolder temp_{"write_targets_test"};
};

std::optional<tests::TempFolder> WriteTargetsTest::shared_;

struct Output {
  std::string name;
  std::vector<std::string> arguments;  // "TARGET" stands for the output's path
  std::string extension;               // of the output's name

  friend void PrintTo(const Output& entry, std::ostream* out) { *out << entry.name; }
};

const std::vector<Output> kOutputs = {
    {"SolveCertificate", {"solve", kUf20, "--certificate-out", "TARGET"}, ".json"},
    {"SolveSolution", {"solve", kUf20, "--solution-out", "TARGET"}, ".txt"},
    {"Generate", {"generate", "--seed-number", "1", "--track", kEasy, "-o", "TARGET"}, ".cnf"},
    {"BenchOut", {"bench", "--track", kEasy, "--out", "TARGET", "--force"}, ".jsonl"},
    {"BenchCsv", {"bench", "--track", kEasy, "--csv", "TARGET"}, ".csv"},
    {"BenchPlot", {"bench", "--track", kEasy, "--plot", "TARGET"}, ".svg"},
    {"BenchPage", {"bench", "--track", kEasy, "--html", "TARGET"}, ".html"},
    {"ReportCsv", {"report", "RESULTS", "--csv", "TARGET"}, ".csv"},
    {"ReportRunsCsv", {"report", "RESULTS", "--runs-csv", "TARGET"}, ".csv"},
    {"BenchRunsCsv", {"bench", "--track", kEasy, "--runs-csv", "TARGET"}, ".csv"},
    {"ReportPage", {"report", "RESULTS", "--html", "TARGET"}, ".html"},
    {"ReplayOut", {"replay", "RESULTS", "--out", "TARGET"}, ".jsonl"},
    {"CompareCsv", {"compare", "RESULTS", "OTHER", "--csv", "TARGET"}, ".csv"},
    {"ComparePage", {"compare", "RESULTS", "OTHER", "--html", "TARGET"}, ".html"},
};

std::vector<std::string> with_target(const Output& output, const std::string& target) {
  std::vector<std::string> arguments = output.arguments;
  for (std::string& argument : arguments) {
    if (argument == "TARGET") argument = target;
  }
  return arguments;
}

class EveryOutput : public WriteTargetsTest, public testing::WithParamInterface<Output> {};

// The link stays a link and the file it points to (through a second link)
// gets the output.
TEST_P(EveryOutput, IsWrittenThroughASymlinkToItsTarget) {
  const std::string extension = GetParam().extension;
  fs::create_directory(path("real"));
  tests::write_file(path("real/target" + extension), "");
  ASSERT_EQ(::symlink(("real/target" + extension).c_str(), path("middle" + extension).c_str()), 0);
  ASSERT_EQ(::symlink(("middle" + extension).c_str(), path("link" + extension).c_str()), 0);
  const tests::ToolRun run = run_tool(with_target(GetParam(), path("link" + extension)));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(path("link" + extension)));
  EXPECT_TRUE(fs::is_symlink(path("middle" + extension)));
  EXPECT_GT(fs::file_size(path("real/target" + extension)), 0u);
  EXPECT_FALSE(has_temporary_files(temp_.path()));
}

// A pipe, a socket or a folder where the output would go: refused before
// any work (a pipe without a reader would block a writer for good: the tool
// runs under timeout, whose process group it ends).
TEST_P(EveryOutput, ThatIsNotARegularFileIsRefusedBeforeAnyWork) {
  const std::string extension = GetParam().extension;
  const std::string fifo = path("fifo" + extension);
  const std::string folder = path("folder" + extension);
  const std::string socket_path = path("sock" + extension);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& target : {fifo, folder, socket_path}) {
    const tests::ToolRun run = run_tool(with_target(GetParam(), target), {"/usr/bin/timeout", "--kill-after=5", "60"});
    EXPECT_EQ(run.exit_status, 2) << target << ": " << run.err;
    EXPECT_TRUE(tests::contains(run.err, target)) << run.err;
    EXPECT_FALSE(tests::contains(run.out, "batch:")) << "a batch ran: " << run.out;
    EXPECT_FALSE(tests::contains(run.out, "replay:")) << "a replay ran: " << run.out;
  }
  ::close(listening);
  struct stat status {};
  EXPECT_TRUE(::stat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
  EXPECT_TRUE(::stat(socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode));
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  EXPECT_FALSE(has_temporary_files(temp_.path()));
}

INSTANTIATE_TEST_SUITE_P(Outputs, EveryOutput, testing::ValuesIn(kOutputs),
                         [](const auto& info) { return info.param.name; });

struct WriteFailure {
  std::string name;
  std::vector<std::string> arguments;
  std::string file_size_limit;  // bytes, for prlimit; empty: standard output is /dev/full
  std::string output;           // the file the command writes ("DIR/..."), or empty
  std::string message;          // what the error names

  friend void PrintTo(const WriteFailure& entry, std::ostream* out) { *out << entry.name; }
};

class WriteFailureTest : public WriteTargetsTest, public testing::WithParamInterface<WriteFailure> {};

// The output is not there (or, when it was, as it was), and no temporary
// file is left beside it.
TEST_P(WriteFailureTest, EndsWithStatus74NamingTheOutput) {
  const std::string output = GetParam().output.empty() ? "" : expanded({GetParam().output}).front();
  if (!output.empty()) tests::write_file(output, "kept\n");
  tests::ToolRun run;
  if (GetParam().file_size_limit.empty()) {
    // Standard output only is the full device, through the shell's redirection.
    std::string command = std::string("exec ") + BRENMAR_SAT_HOST_PATH;
    for (const std::string& argument : expanded(GetParam().arguments)) command += " '" + argument + "'";
    run = tests::run_program("/bin/sh", {"-c", command + " >/dev/full"});
  } else {
    run = run_tool(GetParam().arguments, {"/usr/bin/prlimit", "--fsize=" + GetParam().file_size_limit, "--"});
  }
  EXPECT_EQ(run.exit_status, kWriteFailedStatus) << run.err;
  EXPECT_TRUE(tests::contains(run.err, expanded({GetParam().message}).front())) << run.err;
  if (!output.empty()) EXPECT_EQ(tests::read_file(output), "kept\n");
  EXPECT_FALSE(has_temporary_files(temp_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    testing::Values(WriteFailure{"SolveJsonToAFullStandardOutput",
                                 {"solve", "--module", BRENMAR_MODULE_PATH, kUf20, "--json"},
                                 "",
                                 "",
                                 "sat-host: standard output: "},
                    WriteFailure{"SolveSummaryToAFullStandardOutput",
                                 {"solve", "--module", BRENMAR_MODULE_PATH, kUf20},
                                 "",
                                 "",
                                 "sat-host: standard output: "},
                    WriteFailure{
                        "ReportToAFullStandardOutput", {"report", "RESULTS"}, "", "", "sat-host: standard output: "},
                    WriteFailure{"GenerateToAFullStandardOutput",
                                 {"generate", "--seed-number", "1", "--track", kEasy},
                                 "",
                                 "",
                                 "cannot write standard output"},
                    WriteFailure{"ReportCsvBeyondTheFileSizeLimit",
                                 {"report", "RESULTS", "--csv", "DIR/s.csv"},
                                 "100",
                                 "DIR/s.csv",
                                 "DIR/s.csv: cannot write: File too large"},
                    WriteFailure{"BenchCsvBeyondTheFileSizeLimit",
                                 {"bench", "--track", kEasy, "--csv", "DIR/s.csv"},
                                 "100",
                                 "DIR/s.csv",
                                 "DIR/s.csv: cannot write: File too large"},
                    WriteFailure{"ReportPageBeyondTheFileSizeLimit",
                                 {"report", "RESULTS", "--html", "DIR/p.html"},
                                 "1000",
                                 "DIR/p.html",
                                 "DIR/p.html: cannot write: File too large"},
                    WriteFailure{"ReplayOutBeyondTheFileSizeLimit",
                                 {"replay", "RESULTS", "--out", "DIR/a.jsonl"},
                                 "1000",
                                 "DIR/a.jsonl",
                                 "DIR/a.jsonl: cannot write: File too large"},
                    WriteFailure{"CertificateBeyondTheFileSizeLimit",
                                 {"solve", kUf20, "--certificate-out", "DIR/c.json"},
                                 "500",
                                 "DIR/c.json",
                                 "DIR/c.json: cannot write: File too large"},
                    WriteFailure{"GenerateBeyondTheFileSizeLimit",
                                 {"generate", "--seed-number", "1", "--track",
                                  "num_variables=1000,clauses_to_variables_permille=4000", "-o", "DIR/g.cnf"},
                                 "5000",
                                 "DIR/g.cnf",
                                 "DIR/g.cnf: File too large"}),
    [](const auto& info) { return info.param.name; });

// What the tool prints before any command runs: the version, and a
// command's help.
INSTANTIATE_TEST_SUITE_P(
    BeforeAnyCommand, WriteFailureTest,
    testing::Values(WriteFailure{"VersionToAFullStandardOutput", {"--version"}, "", "", "sat-host: standard output: "},
                    WriteFailure{
                        "HelpToAFullStandardOutput", {"solve", "--help"}, "", "", "sat-host: standard output: "}),
    [](const auto& info) { return info.param.name; });

class EndingSignal : public WriteTargetsTest, public testing::WithParamInterface<int> {};

// generate -o of a large instance, ended while its temporary file fills:
// the signal ends the tool as it would have, and no file is left at all.
TEST_P(EndingSignal, LeavesNoTemporaryFileBehind) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, temp_.path().c_str(), IN_CREATE), 0);
  std::vector<std::string> arguments = {BRENMAR_SAT_HOST_PATH,
                                        "generate",
                                        "--seed-number",
                                        "1",
                                        "--track",
                                        "num_variables=2000000,clauses_to_variables_permille=4200",
                                        "-o",
                                        path("big.cnf")};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t tool = 0;
  ASSERT_EQ(::posix_spawn(&tool, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // The first temporary file is the probe made and removed before the work;
  // the second is the one being filled.
  int made = 0;
  alignas(inotify_event) char events[4096];
  while (made < 2) {
    const ssize_t got = ::read(watch, events, sizeof events);
    ASSERT_GT(got, 0);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).starts_with(".sat-host-")) ++made;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_EQ(::kill(tool, GetParam()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_FALSE(has_temporary_files(temp_.path()));
  EXPECT_FALSE(fs::exists(path("big.cnf")));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           if (info.param == SIGINT) return std::string("Interrupt");
                           return std::string(info.param == SIGTERM ? "Terminate" : "HangUp");
                         });

}  // namespace
