// A call that ends its process after recording solutions (fuel exhaustion,
// a refused allocation, a signal) still reports every one of them, through
// the real tool: in solve's report and --solution-out, and in a batch line
// that keeps its outcome yet counts as solved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenmar/module_abi.h"
#include "tests/common/processes.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

// Solved on its second recording; with a budget one unit short the module
// runs out at a commit after that recording.
const std::string kTrack = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kSeed = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// What a complete run of the file uses.
struct FullRun {
  std::int64_t fuel_used = 0;
  std::int64_t max_memory = 0;
  std::string last_solution;
};

class RecordingsBeforeEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("recordings_before_end");
    folder_ = temp_->path().string();
    std::filesystem::create_directory(folder_ + "/cnf");
    cnf_ = folder_ + "/cnf/solved-second.cnf";
    const auto generated = tests::run_sat_host({"generate", "--seed", kSeed, "--track", kTrack, "-o", cnf_});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
    const auto full = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--json"});
    ASSERT_EQ(full.exit_status, 0) << full.err;
    const json report = json::parse(full.out);
    ASSERT_EQ(report["solutions"].size(), 2u) << full.out;
    ASSERT_TRUE(report["satisfies"].get<bool>());
    full_.fuel_used = report["fuel_used"].get<std::int64_t>();
    full_.max_memory = report["max_memory_usage"].get<std::int64_t>();
    full_.last_solution = report["solutions"][1].get<std::string>();
  }
  static void TearDownTestSuite() { temp_.reset(); }

  static std::optional<tests::TempFolder> temp_;
  static std::string folder_;
  static std::string cnf_;
  static FullRun full_;
};

std::optional<tests::TempFolder> RecordingsBeforeEnd::temp_;
std::string RecordingsBeforeEnd::folder_;
std::string RecordingsBeforeEnd::cnf_;
FullRun RecordingsBeforeEnd::full_;

TEST_F(RecordingsBeforeEnd, SolveOutOfFuelReportsAndWritesTheSolutionItRecorded) {
  const std::string solution = folder_ + "/out-of-fuel.sol";
  const auto run = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--json", "--fuel",
                                        std::to_string(full_.fuel_used - 1), "--solution-out", solution});
  EXPECT_EQ(run.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["outcome"], "out_of_fuel");
  ASSERT_EQ(report["solutions"].size(), 2u);
  EXPECT_EQ(report["solutions"][0], std::string(20, '0'));
  EXPECT_EQ(report["solutions"][1], full_.last_solution);
  EXPECT_TRUE(report["satisfies"].get<bool>());
  EXPECT_TRUE(report["fuel_used"].is_null()) << "only a returning call reports its counters";

  const auto verify = tests::run_sat_host({"verify", "--cnf", cnf_, "--solution", solution});
  EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;

  // Without --json the output stays the module's signature line; the
  // recordings are named on standard error.
  const auto plain = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf_, "--fuel", std::to_string(full_.fuel_used - 1)});
  EXPECT_EQ(plain.out.rfind("\nRuntime signature: ", 0), 0u) << plain.out;
  EXPECT_NE(plain.err.find("2 recorded; the last satisfies every clause"), std::string::npos) << plain.err;
}

struct EndCase {
  std::string name;
  // The tool's command line after `bench --progress none --jobs 1 --out FILE`.
  std::function<std::vector<std::string>(const std::string& cnf_dir, const FullRun&)> arguments;
  std::string outcome;
  std::size_t min_recordings;
  bool solved;
  int signal = 0;  // when given, sent to the run's process right after its first recording
  // The call made by the worker itself (--isolate worker), not in a child.
  bool call_in_worker = false;
};

// The variables of the long track below: a worker that makes the call
// itself writes other things too before it (the call's beginning, a reset
// of its peak), but only a recording, a byte a variable, takes it past this.
constexpr std::uint64_t kLongTrackVariables = 200000;

// sat-host with `arguments` (a batch of one run on one worker), with `signal`
// sent to the run's process once it has passed its first recording to the
// tool: once it has written anything, for the first thing a run writes is
// that recording's frame, on the pipe to its worker (the module's standard
// output is a pipe too, buffered until the run ends).  With the call made in
// the worker, the worker is the run's process, signalled once it has written
// more than a recording of the long track.  Standard output and error go
// through files of `folder`.
tests::ToolRun run_signalled_after_first_recording(std::vector<std::string> arguments, int signal, bool call_in_worker,
                                                   const std::string& folder) {
  arguments.insert(arguments.begin(), BRENMAR_SAT_HOST_PATH);
  const std::string out = folder + "/signalled.stdout";
  const std::string err = folder + "/signalled.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t tool = -1;
  const int spawned = posix_spawn(&tool, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run sat-host: ") + std::strerror(spawned));

  int status = 0;
  bool ended = false;  // the tool, on its own
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t run = 0; run == 0;) {
    for (const pid_t worker : tests::children_of(tool)) {
      if (call_in_worker) {
        if (tests::bytes_written(worker) > kLongTrackVariables) run = worker;
        continue;
      }
      for (const pid_t child : tests::children_of(worker)) {
        if (tests::bytes_written(child) > 0) run = child;
      }
    }
    if (run != 0) {
      ::kill(run, signal);
    } else if (::waitpid(tool, &status, WNOHANG) == tool) {
      ADD_FAILURE() << "the tool ended before its run recorded anything";
      ended = true;
      break;
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no run recorded anything within a minute";
      ::kill(tool, SIGKILL);  // its workers and their runs end with it
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!ended) {
    while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {}
  }
  tests::ToolRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
  run.out = tests::read_file(out);
  run.err = tests::read_file(err);
  return run;
}

class RunEndingEarly : public RecordingsBeforeEnd, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEndingEarly, KeepsItsOutcomeAndEveryRecording) {
  const EndCase& c = GetParam();
  const std::string out = folder_ + "/" + c.name + ".jsonl";
  std::vector<std::string> arguments = {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--jobs", "1",
                                        "--out", out};
  const auto extra = c.arguments(folder_ + "/cnf", full_);
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const tests::ToolRun run = c.signal == 0
                                 ? tests::run_sat_host(arguments)
                                 : run_signalled_after_first_recording(arguments, c.signal, c.call_in_worker, folder_);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  std::ifstream in(out);
  std::string text;
  ASSERT_TRUE(std::getline(in, text)) << "no result line";
  const json line = json::parse(text);
  EXPECT_EQ(line["outcome"], c.outcome) << line["failure"];
  ASSERT_GE(line["solutions"].size(), c.min_recordings) << text.substr(0, 400);
  const std::string first = line["solutions"][0].get<std::string>();
  EXPECT_EQ(first, std::string(first.size(), '0')) << "the all-false assignment comes first";
  EXPECT_EQ(line["solved"].get<bool>(), c.solved);
  EXPECT_EQ(line["satisfies"].get<bool>(), c.solved);

  // The summary counts the run both ways: by how it ended and as solved.
  std::istringstream summary(run.out);
  std::string total;
  for (std::string row; std::getline(summary, row);) {
    if (row.rfind("total: ", 0) == 0) total = row;
  }
  EXPECT_EQ(total, std::string("total: 1 runs, ") + (c.solved ? "1" : "0") + " solved, " +
                       (c.outcome == "out_of_fuel" ? "1" : "0") + " out of fuel, " +
                       (c.outcome == "out_of_fuel" ? "0" : "1") + " failed")
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EndsOfARun, RunEndingEarly,
    testing::Values(
        EndCase{"OutOfFuelAfterSolving",
                [](const std::string& dir, const FullRun& full) {
                  return std::vector<std::string>{"--cnf-dir", dir, "--fuel", std::to_string(full.fuel_used - 1)};
                },
                "out_of_fuel", 2, true},
        EndCase{
            "RefusedAllocationAfterRecording",
            [](const std::string& dir, const FullRun& full) {
              return std::vector<std::string>{"--cnf-dir", dir, "--memory-limit", std::to_string(full.max_memory - 1)};
            },
            "allocation_failure", 1, false},
        // The search on 200000 variables runs for seconds after its first
        // recording: the run is still going when the signal comes.
        EndCase{"SignalAfterRecording",
                [](const std::string&, const FullRun&) {
                  return std::vector<std::string>{"--track", "num_variables=200000,clauses_to_variables_permille=4200",
                                                  "--isolate", "run"};
                },
                "crashed", 1, false, SIGKILL},
        // The worker that makes the call is the call's process: a fresh
        // worker makes the run's line from the recordings it streamed.
        EndCase{"SignalAfterRecordingInAWorker",
                [](const std::string&, const FullRun&) {
                  return std::vector<std::string>{"--track", "num_variables=200000,clauses_to_variables_permille=4200",
                                                  "--isolate", "worker"};
                },
                "crashed", 1, false, SIGKILL, true}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
