// A listed private folder goes with its files when a signal ends the
// process, and the signal still ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/model/temporary_files.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

class TemporaryFolderSignal : public testing::TestWithParam<int> {};

TEST_P(TemporaryFolderSignal, RemovesTheFolderAndItsFilesThenEnds) {
  const tests::TempFolder temp("temporary_folder_test");
  const fs::path folder = temp.path() / "private";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fs::create_directory(folder);
    for (const char* name : {"results-1", "file-2", "module-3", "module-3.json"}) {
      std::ofstream(folder / name) << name;
    }
    if (!host::list_temporary_folder(folder.string())) ::_exit(3);
    ::raise(GetParam());
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_FALSE(fs::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(Signals, TemporaryFolderSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
