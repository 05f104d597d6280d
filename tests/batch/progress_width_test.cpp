// The progress bar as a terminal shows it: the real tool with its standard
// error on a pseudo-terminal of a given width draws a bar as wide as the
// terminal (less its last column), whatever the width; a bar asked for into
// a pipe takes $COLUMNS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/common/tool_runner.hpp"

namespace {

const std::string kTrack = "num_variables=20,clauses_to_variables_permille=3000";

std::vector<std::string> bench_arguments(const std::string& progress) {
  return {"bench", "--module", BRENMAR_MODULE_PATH, "--track", kTrack, "--seeds", "3", "--progress", progress};
}

// Runs sat-host with standard output and error on a fresh pseudo-terminal of
// `columns` columns (raw: line feeds stay line feeds); all it wrote.
std::string run_on_terminal(unsigned short columns, const std::vector<std::string>& arguments) {
  int controller = -1;
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&controller, &terminal, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, controller);
  std::vector<char*> argv;
  const std::string program = BRENMAR_SAT_HOST_PATH;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(terminal);
  std::string written;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
  } else {
    // Reading ends with EIO once the tool and its workers have closed the
    // terminal.
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(controller, chunk, sizeof chunk);
      if (got > 0) {
        written.append(chunk, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << written;
  }
  ::close(controller);
  return written;
}

// The last bar the text draws: what follows the last carriage return before
// the bar's closing line feed, without the clearing to the line's end.
std::string last_bar(const std::string& text) {
  const std::size_t end = text.find("\x1b[K\n");
  if (end == std::string::npos) return {};
  const std::size_t start = text.rfind('\r', end);
  return start == std::string::npos ? std::string() : text.substr(start + 1, end - start - 1);
}

struct WidthCase {
  std::string name;
  unsigned short columns;

  friend void PrintTo(const WidthCase& entry, std::ostream* out) { *out << entry.name; }
};

class ProgressWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(ProgressWidthTest, TheBarFillsTheTerminal) {
  const unsigned short columns = GetParam().columns;
  const std::string bar = last_bar(run_on_terminal(columns, bench_arguments("auto")));
  ASSERT_FALSE(bar.empty()) << "no bar drawn on a terminal";
  EXPECT_EQ(bar.size(), columns - 1u) << bar;
  EXPECT_EQ(bar.find("[###"), 0u) << bar;
  EXPECT_NE(bar.find("] 3/3 solved "), std::string::npos) << bar;
  EXPECT_TRUE(bar.ends_with("ETA 0:00")) << "the figures are whole: " << bar;
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressWidthTest,
                         testing::Values(WidthCase{"Narrow", 72}, WidthCase{"Wide", 132}, WidthCase{"Widest", 300}),
                         [](const testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

TEST(ProgressWidth, ABarIntoAPipeTakesColumnsFromTheEnvironment) {
  ASSERT_EQ(::setenv("COLUMNS", "150", 1), 0);
  const tests::ToolRun run = tests::run_sat_host(bench_arguments("bar"));
  ::unsetenv("COLUMNS");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(last_bar(run.err).size(), 149u) << run.err;
}

}  // namespace
