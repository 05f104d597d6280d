// The solution text: round trips, the packing, and the errors that name the
// step and the expected form.
#include "host/formats/solution_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The lengths straddle two boundaries: 7, 8 and 9 variables around one full byte of bits, and 127
// and 128 around the point where the count needs a second byte. Length 0 checks that an empty
// solution still has a text.
TEST(SolutionTextTest, RoundTripsEveryLengthAroundByteBoundaries) {
  for (const std::size_t length : {0, 1, 7, 8, 9, 127, 128, 1000}) {
    std::vector<std::uint8_t> variables(length);
    // Every third variable is true, with a start that depends on the length: for length 8, i = 1
    // gives 15, divisible by 3, and then i = 4 and 7 follow.
    for (std::size_t i = 0; i < length; ++i) variables[i] = (i * 7 + length) % 3 == 0 ? 1 : 0;
    const std::string text = host::encode_solution_text(variables);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Whitespace at the end must be tolerated, while the InnerWhitespace case below shows that a
    // space between characters is an error.
    EXPECT_EQ(host::decode_solution_text(text + "\n"), variables) << length;
  }
}

// The bytes are the variable count, in groups of seven bits with the lowest first and the high bit
// set while more follow, then the packed variables. Variables 1 and 3 set bits 0 and 2 of the
// first packed byte; variable 10 sets bit 1 of the second.
TEST(SolutionTextTest, PacksOneBitPerVariableLowBitFirst) {
  // Ten variables: true at 1, 3 and 10.
  const std::vector<std::uint8_t> variables = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(host::serialize_solution(variables), (std::vector<std::uint8_t>{10, 0b00000101, 0b00000010}));
  const std::vector<std::uint8_t> many(300, 1);
  const auto bytes = host::serialize_solution(many);
  ASSERT_GE(bytes.size(), 2u);
  // 300 & 0x7f is 44, so the first byte is 0xac with its continuation bit; 300 >> 7 is 2, and 2 *
  // 128 + 44 gives 300 again.
  EXPECT_EQ(bytes[0], 0x80 | (300 & 0x7f));
  EXPECT_EQ(bytes[1], 300 >> 7);
}

// A value of 2 has no one-bit form, so encoding must throw instead of quietly storing 0 or 1.
TEST(SolutionTextTest, RefusesToPackAValueThatIsNotABit) {
  const std::vector<std::uint8_t> variables = {0, 2};
  EXPECT_THROW(host::encode_solution_text(variables), host::HostError);
}

// Applies the two outer layers correctly, so a defect in the bytes gets past the base64 and zlib
// steps and is found by the innermost one.
std::string text_of_serialized(const std::vector<std::uint8_t>& bytes) {
  return host::base64_encode(host::zlib_compress(bytes));
}

struct BadSolution {
  std::string name;
  std::string text;
  std::string step;    // the step the message blames
  std::string detail;  // and what it found

  friend void PrintTo(const BadSolution& entry, std::ostream* out) { *out << entry.name; }
};

class SolutionTextErrorTest : public testing::TestWithParam<BadSolution> {};

TEST_P(SolutionTextErrorTest, NamesTheStepAndTheExpectedForm) {
  try {
    host::decode_solution_text(GetParam().text);
    FAIL() << "accepted " << GetParam().text;
  } catch (const host::SolutionFormatError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("not " + GetParam().step), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().detail), std::string::npos) << message;
    // Whichever step failed, the message must describe the whole chain of encodings.
    for (const char* part : {"Solution", "binary-serialized", "compressed", "base64-encoded"}) {
      EXPECT_NE(message.find(part), std::string::npos) << message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolutionTextErrorTest,
    testing::Values(BadSolution{"Empty", " \n", "base64-encoded", "empty"},
                    BadSolution{"OutsideAlphabet", "eJz!", "base64-encoded", "the character '!' at offset 3"},
                    BadSolution{"InnerWhitespace", "eJxj YGA", "base64-encoded", "the character ' ' at offset 4"},
                    BadSolution{"LengthNotMultipleOfFour", "eJxjYGA", "base64-encoded", "multiple of 4"},
                    BadSolution{"EarlyPadding", "eJ==YGBg", "base64-encoded", "padding before the end"},
                    BadSolution{"BitsBeyondPadding", "QR==", "base64-encoded", "beyond its padding"},
                    BadSolution{"NotZlib", host::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4}),
                                "zlib-compressed", ""},
                    BadSolution{"CutShortStream", host::base64_encode([] {
                                  auto bytes = host::zlib_compress(std::vector<std::uint8_t>(40, 7));
                                  bytes.resize(bytes.size() - 3);
                                  return bytes;
                                }()),
                                "zlib-compressed", "cut short"},
                    BadSolution{"BytesAfterStream", host::base64_encode([] {
                                  auto bytes = host::zlib_compress(std::vector<std::uint8_t>{0});
                                  bytes.push_back(0);
                                  return bytes;
                                }()),
                                "zlib-compressed", "bytes follow"},
                    BadSolution{"NoCount", text_of_serialized({}), "a binary-serialized Solution", "cut short"},
                    BadSolution{"TooFewBits", text_of_serialized({17, 0xff, 0xff}), "a binary-serialized Solution",
                                "needs 3 bytes of bits, but 2 follow"},
                    BadSolution{"TooManyBits", text_of_serialized({3, 1, 0}), "a binary-serialized Solution",
                                "needs 1 bytes of bits, but 2 follow"},
                    BadSolution{"PaddingBitsSet", text_of_serialized({3, 0x0f}), "a binary-serialized Solution",
                                "beyond the last variable"},
                    BadSolution{"NonMinimalCount", text_of_serialized({0x81, 0x00, 0x01}),
                                "a binary-serialized Solution", "superfluous zero group"},
                    BadSolution{"CountBeyond64Bits",
                                text_of_serialized({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
                                "a binary-serialized Solution", "exceeds 64 bits"}));

}  // namespace
