// Compressed inputs through the one opener: recognised by their first bytes,
// decompressed as a stream, concatenated streams read as one, and refused
// with a clear reason when cut short, corrupt or larger than the limit.
#include "host/model/compressed_input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/model/input_source.hpp"
#include "tests/common/compress.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

using tests::Packing;

std::string write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Text of several buffers' worth, with little repetition.
std::string sample_text() {
  std::string text = "p cnf 1000 0\n";
  // 100003 is prime and larger than the loop count, so no number comes twice: i = 12 gives 95028,
  // i = 13 wraps to 2944. The largest product, about 475 million, still fits an int. The text
  // comes to more than 400,000 bytes.
  for (int i = 0; i < 60000; ++i) text += "c " + std::to_string(i * 7919 % 100003) + "\n";
  return text;
}

struct PackingCase {
  const char* name;
  Packing packing;
};

class PackedInput : public testing::TestWithParam<PackingCase> {
 protected:
  // The limit outlives a single test, so it is reset on both sides: a test that lowers it cannot
  // affect the next one, even when it fails halfway.
  void SetUp() override { host::set_decompressed_limit(host::kDefaultDecompressedLimit); }
  void TearDown() override { host::set_decompressed_limit(host::kDefaultDecompressedLimit); }

  tests::TempFolder temp_{"compressed-input-test"};
};

// The name says nothing: the first bytes decide.
TEST_P(PackedInput, ReadsBackEveryByteWhateverTheName) {
  const std::string text = sample_text();
  const std::string path = write(temp_.path() / "plain-name.cnf", tests::packed(GetParam().packing, text));
  const auto input = host::open_input(path);
  EXPECT_FALSE(input->size_hint().has_value()) << "a decompressed input must not claim a size";
  EXPECT_EQ(host::read_all(*input), text);
}

TEST_P(PackedInput, ConcatenatedStreamsReadAsOne) {
  const std::string path = write(temp_.path() / "twice", tests::packed(GetParam().packing, "first\n") +
                                                             tests::packed(GetParam().packing, "second\n"));
  EXPECT_EQ(host::read_whole_input(path), "first\nsecond\n");
}

TEST_P(PackedInput, CutShortIsAReadErrorNamingTheFormat) {
  const std::string whole = tests::packed(GetParam().packing, sample_text());
  const std::string path = write(temp_.path() / "cut", whole.substr(0, whole.size() / 2));
  try {
    host::read_whole_input(path);
    FAIL() << "a cut-short input was read";
  } catch (const host::InputError& error) {
    EXPECT_EQ(error.stage(), host::InputError::Stage::read);
    EXPECT_NE(error.reason().find(
                  host::compression_name(host::detect_compression(std::span<const char>(whole.data(), whole.size())))),
              std::string::npos)
        << error.reason();
  }
}

TEST_P(PackedInput, TheLimitAllowsExactlyItsSizeAndRefusesOneByteMore) {
  const std::string text = sample_text();
  const std::string path = write(temp_.path() / "limited", tests::packed(GetParam().packing, text));
  host::set_decompressed_limit(text.size());
  EXPECT_EQ(host::read_whole_input(path), text);
  host::set_decompressed_limit(text.size() - 1);
  try {
    host::read_whole_input(path);
    FAIL() << "the limit was not applied";
  } catch (const host::InputError& error) {
    EXPECT_NE(error.reason().find("--max-input-bytes"), std::string::npos) << error.reason();
  }
}

// The case name becomes part of the test name, and so of the scratch path; it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PackedInput,
                         testing::Values(PackingCase{"Gzip", Packing::gzip}, PackingCase{"Xz", Packing::xz},
                                         PackingCase{"Bzip2", Packing::bzip2}, PackingCase{"Zstd", Packing::zstd}),
                         [](const auto& info) { return std::string(info.param.name); });

class CompressedInput : public testing::Test {
 protected:
  tests::TempFolder temp_{"compressed-input-test"};
};

TEST_F(CompressedInput, CorruptDataIsAReadError) {
  std::string bytes = tests::packed(Packing::gzip, sample_text());
  for (std::size_t i = 20; i < 60; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  const std::string path = write(temp_.path() / "corrupt.gz", bytes);
  EXPECT_THROW(host::read_whole_input(path), host::InputError);
}

TEST_F(CompressedInput, PlainFilesWithCompressedNamesAndShortFilesReadAsTheyAre) {
  const auto& dir = temp_.path();
  EXPECT_EQ(host::read_whole_input(write(dir / "plain.cnf.xz", "p cnf 0 0\n")), "p cnf 0 0\n");
  EXPECT_EQ(host::read_whole_input(write(dir / "one-byte", "\x1f")), "\x1f");
  EXPECT_EQ(host::read_whole_input(write(dir / "empty", "")), "");
}

TEST_F(CompressedInput, NamesLoseOneCompressionSuffix) {
  EXPECT_EQ(host::name_without_compression_suffix("uf20-01.cnf.xz"), "uf20-01.cnf");
  EXPECT_EQ(host::name_without_compression_suffix("a.cnf.gz"), "a.cnf");
  EXPECT_EQ(host::name_without_compression_suffix("a.json.bz2"), "a.json");
  EXPECT_EQ(host::name_without_compression_suffix("a.cnf.zst"), "a.cnf");
  EXPECT_EQ(host::name_without_compression_suffix("a.cnf"), "a.cnf");
  EXPECT_EQ(host::name_without_compression_suffix(".gz"), ".gz");
}

}  // namespace
