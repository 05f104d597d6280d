// How a batch ends when every one of its processes gets SIGTERM at once, as
// a scheduler's cancel delivers it: the runs cut short get no line (never a
// "crashed" one), and --resume completes the batch.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/batch/result_files.hpp"

// POSIX leaves it to the program to declare this; it hands the test's environment on to the
// spawned tool.
extern char** environ;

namespace {

// The tool and every process below it, found through /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {root};
  while (const dirent* entry = ::readdir(proc)) {
    // atoi gives 0 for entries that are not process numbers, such as "self", and those are
    // skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself hold blanks or a ')', so parsing
    // starts after the last one: "12 (a) b) S 7" gives state S and parent 7. A process that ended
    // since the directory was read leaves an empty text and is skipped.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2) children.emplace(parent, pid);
  }
  ::closedir(proc);
  std::vector<pid_t> tree = {root};
  // The vector grows while it is walked, which takes in grandchildren too. It is indexed because
  // push_back may move its elements and invalidate iterators.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

class BatchRunnerTest : public tests::ResultFilesTest {};

TEST_F(BatchRunnerTest, ASigtermToEveryProcessLeavesNoCrashedLinesAndResumeCompletes) {
  // Six ratios (4.0 to 4.5 in steps of 0.1) with 50 seeds each make 300 runs, enough for the
  // signal to arrive while the batch is under way.
  const std::vector<std::string> batch = {"bench",          "--progress", "none", "--num-variables", "1000", "--ratios",
                                          "4.0:4.5:0.1",    "--seeds",    "50",   "--jobs",          "3",    "--out",
                                          path("out.jsonl")};
  std::vector<char*> argv = {const_cast<char*>(BRENMAR_SAT_HOST_PATH)};
  // argv only points into the strings of batch, which must therefore stay unchanged until the tool
  // is spawned.
  for (const std::string& argument : batch) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path("stdout").c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("stderr").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t tool = 0;
  ASSERT_EQ(posix_spawn(&tool, BRENMAR_SAT_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Once the first line is written, signal the tool and all below it.
  struct stat status {};
  // Waits at most 1000 times 5 ms. The size is checked as well as the file's existence, since an
  // output file can exist before it holds a line.
  for (int i = 0; i < 1000 && (::stat(path("out.jsonl").c_str(), &status) != 0 || status.st_size == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(status.st_size, 0) << "no result line within 5 s";
  // The tree is collected in full before the first signal goes out, so a process whose parent dies
  // early is still in the list.
  for (const pid_t pid : process_tree(tool)) ::kill(pid, SIGTERM);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(tool, &wait_status, 0), tool);
  // A tool that left SIGTERM to its default action would count as signalled, not exited; it has to
  // handle the signal and return 128 + 15 = 143 itself.
  ASSERT_TRUE(WIFEXITED(wait_status)) << "the tool did not stop by itself";
  EXPECT_EQ(WEXITSTATUS(wait_status), 128 + SIGTERM) << tests::read_file(path("stdout"));
  EXPECT_NE(tests::read_file(path("stdout")).find("stopped by a signal"), std::string::npos);

  const auto stopped = tests::read_result_lines(path("out.jsonl"));
  // Shows that the batch really was cut short; with all 300 lines present, the resume below would
  // have nothing to complete.
  EXPECT_LT(stopped.size(), 300u);
  for (const auto& line : stopped) EXPECT_NE(line["outcome"], "crashed") << line.dump();

  // Drops the first three words, "bench", "--progress" and "none", and keeps the batch's own
  // options, so the same batch is resumed into the same file.
  std::vector<std::string> resume(batch.begin() + 3, batch.end());
  resume.push_back("--resume");
  EXPECT_EQ(bench(resume).exit_status, 0);
  std::set<std::uint64_t> indices;
  for (const auto& line : tests::read_result_lines(path("out.jsonl"))) {
    EXPECT_NE(line["outcome"], "crashed") << line.dump();
    // insert reports false for an index already seen, so a run that was repeated on resume fails
    // here. Together with the count of 300 below, each run has exactly one line.
    EXPECT_TRUE(indices.insert(line["index"].get<std::uint64_t>()).second) << line["index"];
  }
  EXPECT_EQ(indices.size(), 300u);
}

}  // namespace
