// The help export: exactly one line, out of the buffer by the time it
// returns, the same at every call.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "brenmar/module_abi.h"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

TEST(Help, ModuleHelpPrintsTheModuleLineOnly) {
  const tests::ToolRun run = tests::run_sat_host({"module-help", "--module", BRENMAR_MODULE_PATH});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, BRENMAR_HELP_LINE);
  EXPECT_EQ(run.err, "");
}

// help leads with the tool's usage and names the module's line as the module's.
TEST(Help, HelpShowsTheToolsUsageAndTheModulesLineByName) {
  const tests::ToolRun run = tests::run_sat_host({"help", "--module", BRENMAR_MODULE_PATH});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("sat-host: runs", 0), 0u) << run.out;
  const std::string named = std::string("The module's own help text (its help export, ") + BRENMAR_MODULE_PATH + "):\n";
  EXPECT_NE(run.out.find(named + BRENMAR_HELP_LINE), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - std::string(BRENMAR_HELP_LINE).size()), BRENMAR_HELP_LINE);
}

// In a child whose standard output is a pipe (so stdio buffers fully), help
// is called three times with a raw write after each: the line must already
// be out when help returns, or a marker would overtake it.
TEST(Help, EveryCallWritesTheSameLineBeforeReturning) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    const host::ModuleHandle module(BRENMAR_MODULE_PATH);
    *module.counters().fuel_remaining = host::kDefaultFuelBudget;
    for (int call = 0; call < 3; ++call) {
      module.help()();
      if (::write(STDOUT_FILENO, "|", 1) != 1) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[256];
  ssize_t got = 0;
  while ((got = ::read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, BRENMAR_HELP_LINE "|" BRENMAR_HELP_LINE "|" BRENMAR_HELP_LINE "|");
}

}  // namespace
