// The processes of a batch, through the real tool, in both forms of
// isolating runs: a worker that dies takes only its run with it (the run
// gets its line, a new worker the rest), nothing the tool forked outlives the
// tool when it is killed with SIGKILL, and a stop signal ends the batch with
// the runs it has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/processes.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using tests::children_of;

// Long enough (seconds) that a test always finds its run still going.
const std::string kLongTrack = "num_variables=200000,clauses_to_variables_permille=4200";
// A fraction of a second a run.
const std::string kMediumTrack = "num_variables=20000,clauses_to_variables_permille=4200";
const std::string kShortTrack = "num_variables=20,clauses_to_variables_permille=3000";

// Gone, or a zombie nobody has reaped yet (the container's first process
// need not reap what is handed to it): either way it runs no more.
bool has_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || (paren + 2 < text.size() && (text[paren + 2] == 'Z' || text[paren + 2] == 'X'));
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Where a run's call is made: a child of its worker (--isolate run), or the
// worker itself, on a thread of its own (--isolate worker).
class BatchProcesses : public testing::Test {
 protected:
  // "run" or "worker", as --isolate takes it.
  virtual std::string form() const = 0;
  bool calls_in_worker() const { return form() == "worker"; }

  void TearDown() override {
    // Whatever a failed test left running is ended by its process group
    // (each worker leads one, its runs within it).
    for (const pid_t group : groups_) ::kill(-group, SIGKILL);
    if (tool_ > 0) {
      ::kill(tool_, SIGKILL);
      ::waitpid(tool_, nullptr, 0);
    }
  }

  // sat-host bench in the background, its output into files of the folder.
  void start_bench(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--isolate",
                                         form(), "--out", path("results.jsonl")});
    start_tool(std::move(arguments));
  }

  // sat-host with `arguments` in the background, as start_bench.
  void start_tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), BRENMAR_SAT_HOST_PATH);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path("stdout").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("stderr").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&tool_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // A worker (child of the tool) once it has a call going, and the process
  // the call is made in: a child of the worker, or, in the worker form, the
  // worker itself once its run's thread has begun the call (the thread takes
  // its name then, after building the challenge).
  // `passed_over`, a worker already killed, is not taken (its threads may
  // still show while the kernel ends them).
  std::pair<pid_t, pid_t> running_worker(pid_t passed_over = 0) {
    std::pair<pid_t, pid_t> found{0, 0};
    EXPECT_TRUE(wait_for(
        [&] {
          for (const pid_t worker : children_of(tool_)) {
            if (worker == passed_over || has_ended(worker)) continue;
            groups_.insert(worker);
            if (!calls_in_worker()) {
              const auto runs = children_of(worker);
              if (runs.empty()) continue;
              found = {worker, runs.front()};
              return true;
            }
            for (const pid_t thread : tests::threads_of(worker)) {
              if (tests::thread_name(worker, thread) != "sat-host call") continue;
              found = {worker, worker};
              return true;
            }
          }
          return false;
        },
        20s))
        << "no worker began a call";
    return found;
  }

  int wait_tool() {
    int status = 0;
    ::waitpid(tool_, &status, 0);
    tool_ = -1;
    return status;
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  tests::TempFolder temp_{"worker_lifetime"};
  std::string folder_ = temp_.path().string();
  pid_t tool_ = -1;
  std::set<pid_t> groups_;
};

class WorkerLifetime : public BatchProcesses, public testing::WithParamInterface<std::string> {
 protected:
  std::string form() const override { return GetParam(); }
};

TEST_P(WorkerLifetime, KillingTheToolEndsItsWorkersAndTheirRuns) {
  start_bench({"--track", kLongTrack, "--seeds", "8", "--jobs", "2"});
  const auto [worker, found_run] = running_worker();
  const pid_t run = found_run;
  ASSERT_GT(run, 0);
  const std::vector<pid_t> workers = children_of(tool_);
  ASSERT_EQ(::kill(tool_, SIGKILL), 0);
  const int status = wait_tool();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(wait_for([&] { return has_ended(run); }, 5s)) << "the run outlived the tool";
  for (const pid_t each : workers) EXPECT_TRUE(wait_for([&] { return has_ended(each); }, 5s)) << each;
}

TEST_P(WorkerLifetime, AWorkerKilledMidRunCostsOnlyThatRun) {
  start_bench({"--track", kLongTrack, "--track", kShortTrack, "--seeds", "2", "--jobs", "1"});
  const auto [found_worker, found_run] = running_worker();
  const pid_t worker = found_worker, run = found_run;
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  EXPECT_TRUE(wait_for([&] { return has_ended(run); }, 5s)) << "the run outlived its worker";
  // The killed worker's run is recorded; a new worker runs the long track's
  // second run (killed too, once found) and the short track's.
  const auto [second_worker, second_run] = running_worker(worker);
  ASSERT_GT(second_worker, 0);
  ASSERT_NE(second_worker, worker);
  ::kill(second_worker, SIGKILL);
  const int status = wait_tool();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(path("results.jsonl"));
  std::vector<Json> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
  ASSERT_EQ(lines.size(), 4u) << "every run has its line";
  std::set<std::uint64_t> indices;
  for (const Json& line : lines) {
    indices.insert(line["index"].get<std::uint64_t>());
    if (line["track"] == kShortTrack) {
      EXPECT_EQ(line["outcome"], "completed") << line.dump();
      continue;
    }
    EXPECT_EQ(line["outcome"], "crashed");
    EXPECT_TRUE(line["fuel_used"].is_null());
    EXPECT_EQ(line["solved"], false);
    EXPECT_EQ(line["num_variables"], 200000);
    if (calls_in_worker()) {
      // The call's process was killed: a fresh worker makes its line from
      // what the killed one sent, as a worker does for a child killed so.
      EXPECT_EQ(line["failure"], "killed by signal 9 (Killed)");
      EXPECT_EQ(line["term_signal"], SIGKILL);
      EXPECT_EQ(line["num_clauses"], 840000);
    } else {
      EXPECT_EQ(line["failure"], "its worker process ended during the run (killed by signal 9)");
      EXPECT_TRUE(line["num_clauses"].is_null()) << "known from the track, without building the challenge";
    }
  }
  EXPECT_EQ(indices, (std::set<std::uint64_t>{0, 1, 2, 3}));
}

// A signal stops the batch: the running run is awaited and recorded, no new
// one starts, the summary, the CSV and the page are written, and the tool
// exits as a shell reports that signal (128 + it).  SIGHUP (a closed
// terminal) stops it as SIGTERM does.
class StopSignal : public BatchProcesses, public testing::WithParamInterface<std::tuple<int, std::string>> {
 protected:
  std::string form() const override { return std::get<1>(GetParam()); }
  int signal() const { return std::get<0>(GetParam()); }
};

TEST_P(StopSignal, EndsTheBatchWithTheShellsStatusForIt) {
  start_bench({"--track", kMediumTrack, "--seeds", "20", "--jobs", "1", "--csv", path("summary.csv"), "--html",
               path("page.html")});
  const auto [worker, run] = running_worker();
  ASSERT_GT(run, 0);
  ASSERT_EQ(::kill(tool_, signal()), 0);
  const int status = wait_tool();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal());
  std::ifstream in(path("stdout"));
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("stopped by a signal: "), std::string::npos) << out;
  EXPECT_NE(out.find("total: "), std::string::npos) << out;
  std::ifstream csv(path("summary.csv"));
  std::string header;
  EXPECT_TRUE(std::getline(csv, header) && header.starts_with("track,")) << header;
  EXPECT_TRUE(std::filesystem::exists(path("page.html")));
}

// A replay stops as a batch does, and writes the lines it has.
TEST_P(StopSignal, EndsAReplayWithTheShellsStatusForIt) {
  const std::string results = path("recorded.jsonl");
  const tests::ToolRun recorded = tests::run_sat_host({"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none",
                                                       "--track", kMediumTrack, "--seeds", "8", "--out", results});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.err;
  start_tool({"replay", results, "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--jobs", "1", "--isolate",
              form(), "--out", path("agreement.jsonl")});
  const auto [worker, run] = running_worker();
  ASSERT_GT(run, 0);
  ASSERT_EQ(::kill(tool_, signal()), 0);
  const int status = wait_tool();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal());
  std::ifstream in(path("stdout"));
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("stopped by a signal: "), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(path("agreement.jsonl")));
}

INSTANTIATE_TEST_SUITE_P(Forms, WorkerLifetime, testing::Values("run", "worker"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP), testing::Values("run", "worker")),
                         [](const testing::TestParamInfo<std::tuple<int, std::string>>& info) {
                           const int signal = std::get<0>(info.param);
                           const std::string name =
                               signal == SIGINT ? "Interrupt" : (signal == SIGTERM ? "Terminate" : "HangUp");
                           return name + "_" + std::get<1>(info.param);
                         });

}  // namespace
