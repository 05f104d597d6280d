// A folder of a test's own under $TMPDIR (or /tmp): made fresh and private
// (mkdtemp), and removed with everything in it when its owner goes, so that a
// test that fails, throws or returns early from an assertion leaves nothing
// behind.  Hold one as a fixture member (or, for a whole suite, in a
// std::optional that TearDownTestSuite resets).
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tests {

class TempFolder {
 public:
  // PREFIX names the folder after what made it ("replay_test-Ab3xZ9").
  explicit TempFolder(std::string_view prefix) {
    std::string pattern = (base() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;  // a destructor must not throw; the test's own checks come first
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of NAME inside the folder.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  // $TMPDIR when set and not empty, as every other program on the machine
  // does (testing::TempDir() reads only TEST_TMPDIR).
  static std::filesystem::path base() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  }

  std::filesystem::path path_;
};

}  // namespace tests
