// The one opener of the host's inputs: whole files of any size byte for
// byte, and errors that name the input and say whether opening or reading
// failed.
#include "host/model/input_source.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/temp_folder.hpp"

namespace {

TEST(ReadWholeInput, ReturnsEveryByteOfFilesAroundTheBufferSize) {
  const tests::TempFolder temp("input-source-test");
  const auto& dir = temp.path();
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{200001}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 256);
    const auto path = dir / ("file-" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(host::read_whole_input(path.string()), bytes) << size;
  }
}

TEST(OpenInput, KnowsTheSizeOfARegularFile) {
  const tests::TempFolder temp("input-source-test");
  const auto& dir = temp.path();
  std::ofstream(dir / "five", std::ios::binary) << "12345";
  EXPECT_EQ(host::open_input((dir / "five").string())->size_hint(), 5u);
}

TEST(OpenInput, MissingFilesAndFoldersAreOpenErrorsNamingThePath) {
  const tests::TempFolder temp("input-source-test");
  const auto& dir = temp.path();
  const struct {
    std::string path;
    int error_number;
  } cases[] = {{(dir / "absent").string(), ENOENT}, {dir.string(), EISDIR}};
  for (const auto& c : cases) {
    try {
      host::read_whole_input(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const host::InputError& error) {
      EXPECT_EQ(error.name(), c.path);
      EXPECT_EQ(error.stage(), host::InputError::Stage::open);
      EXPECT_EQ(error.error_number(), c.error_number);
      EXPECT_EQ(std::string(error.what()), c.path + ": " + error.reason());
    }
  }
}

}  // namespace
