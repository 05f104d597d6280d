// The challenge file (JSON) and the solution text: round trips, and the
// errors that name the expected forms.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/formats/challenge_json.hpp"
#include "host/formats/solution_text.hpp"
#include "host/model/seed_hex.hpp"

namespace {

// These tests write the two text forms, read them back, and feed the parsers malformed input to
// check what the messages say. The formula and seed made first serve the challenge tests; the
// formula mixes an empty clause, a single literal and a clause with repeated and opposite
// literals, so that a writer or reader that tidied clauses would be caught. A solution passes
// through three layers: bytes that hold a count and packed bits, then zlib, then base64. The error
// cases break one layer at a time, and text_of_serialized wraps bad inner bytes in sound outer
// layers.
host::Formula small_formula() {
  host::Formula formula;
  formula.num_variables = 5;
  const std::vector<std::vector<std::int32_t>> clauses = {{1, -2, 3}, {}, {-5}, {4, 4, -4, 3}};
  for (const auto& clause : clauses) formula.add_clause(clause);
  return formula;
}

// The sum is cut to 8 bits: the bytes run from 0xf0 to 0xff, go on at 0x00 and end at 0x0f for
// index 31. All 32 differ, so a swapped or lost byte shows.
host::Seed counting_seed() {
  host::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xf0 + i);
  return seed;
}

TEST(ChallengeJsonTest, RoundTripsClausesOfAnyLengthInOrder) {
  const host::Formula formula = small_formula();
  std::ostringstream text;
  host::write_challenge_json(text, formula, counting_seed());
  // rfind from position 0 can match only at the start, so this asks whether the text begins with
  // the seed, in lower-case hex and byte order.
  EXPECT_EQ(text.str().rfind("{\"seed\": \"f0f1f2", 0), 0u) << text.str();
  const host::ChallengeFile back = host::parse_challenge_json(text.str());
  EXPECT_EQ(back.formula, formula);
  EXPECT_EQ(back.seed, counting_seed());
}

TEST(ChallengeJsonTest, WritesTheBoundaryRecordAsTheFormula) {
  const host::Formula formula = small_formula();
  // The record is reached through a pointer that the layout returns, so the layout stays in scope
  // while the record is written.
  const host::ChallengeLayout layout(formula, counting_seed());
  std::ostringstream from_record;
  std::ostringstream from_formula;
  host::write_challenge_json(from_record, *layout.challenge());
  host::write_challenge_json(from_formula, formula, counting_seed());
  // Comparing the text and not parsed values holds both overloads to the same spacing and order of
  // keys as well.
  EXPECT_EQ(from_record.str(), from_formula.str());
}

TEST(ChallengeJsonTest, AcceptsFieldsInAnyOrderAndLargeCounts) {
  // The count is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  // The clauses come before the count, so their literals can be checked against it only once the
  // whole object has been read.
  const auto file = host::parse_challenge_json(
      R"({"clauses": [[-3], []], "num_variables": 18446744073709551615, "seed": ")" + std::string(64, 'A') + "\"}");
  EXPECT_EQ(file.formula.num_variables, 18446744073709551615u);
  // The empty clause counts as a clause.
  EXPECT_EQ(file.formula.num_clauses(), 2u);
  // Hex digits in capitals are accepted, and index 31 is the last byte of the seed.
  EXPECT_EQ(file.seed[31], 0xaa);
}

struct BadChallenge {
  std::string name;
  std::string text;
  std::vector<std::string> expected;  // every one of these is in the message

  // This suite is set up without a name generator, so GoogleTest numbers its tests; the name
  // printed here is what tells the cases apart.
  friend void PrintTo(const BadChallenge& entry, std::ostream* out) { *out << entry.name; }
};

class ChallengeJsonErrorTest : public testing::TestWithParam<BadChallenge> {};

TEST_P(ChallengeJsonErrorTest, NamesTheExpectedForm) {
  // Only ChallengeFormatError is caught. An exception of another type leaves the body and
  // GoogleTest reports it as a failure, so the type is checked along with the text.
  try {
    host::parse_challenge_json(GetParam().text);
    FAIL() << "accepted " << GetParam().text;
  } catch (const host::ChallengeFormatError& error) {
    for (const std::string& part : GetParam().expected) {
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
    }
  }
}

// The quotes are part of the value, so it can be put straight into JSON. Cases use it where the
// seed must be well formed and something else is at fault.
const std::string kSeed = "\"" + std::string(64, '0') + "\"";

// Many entries hold only the faulty field, so its error has to be reported ahead of the fields
// that are missing. Several numbers sit just past a limit: 18446744073709551616 is 2^64, and
// -2147483649 is one below the smallest signed 32-bit integer. Positions count from 0: in [[1],
// [2, -4]] the literal -4 is clauses[1][1], and its variable 4 is above the count of 3. A whole
// number written as 2.0 is still refused as a count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeJsonErrorTest,
    testing::Values(
        BadChallenge{"TopLevelArray", "[1, 2]", {"invalid type: array, expected struct Challenge"}},
        BadChallenge{"TopLevelString", "\"x\"", {"invalid type: string \"x\", expected struct Challenge"}},
        BadChallenge{"UnknownKey", R"({"seed": )" + kSeed + R"(, "colour": 1})",
                     {"unknown field \"colour\"", "field identifier", "struct Challenge"}},
        BadChallenge{"DuplicateKey", R"({"num_variables": 1, "num_variables": 2})",
                     {"duplicate field \"num_variables\"", "field identifier", "struct Challenge"}},
        BadChallenge{"SeedNumber", R"({"seed": 5})", {"field \"seed\": invalid type: integer 5", "struct Challenge"}},
        BadChallenge{"SeedShort", R"({"seed": "00ff"})", {"invalid value \"00ff\"", "struct Challenge"}},
        BadChallenge{"NegativeVariableCount", R"({"num_variables": -1})",
                     {"field \"num_variables\": invalid value -1", "struct Challenge"}},
        BadChallenge{"FloatVariableCount", R"({"num_variables": 2.0})",
                     {"invalid type: floating-point number 2.0", "struct Challenge"}},
        BadChallenge{"VariableCountBeyond64Bits", R"({"num_variables": 18446744073709551616})",
                     {"num_variables", "struct Challenge"}},
        BadChallenge{"ClausesObject", R"({"clauses": {}})", {"field \"clauses\": invalid type: object", "struct Challenge"}},
        BadChallenge{"ClauseNumber", R"({"clauses": [[1], 2]})",
                     {"clauses[1]: invalid type: integer 2, expected a clause", "struct Challenge"}},
        BadChallenge{"LiteralString", R"({"clauses": [[1, "2"]]})",
                     {"clauses[0][1]: invalid type: string \"2\"", "struct Challenge"}},
        BadChallenge{"LiteralZero", R"({"clauses": [[0]]})", {"clauses[0][0]: invalid value 0", "struct Challenge"}},
        BadChallenge{"LiteralBeyond32Bits", R"({"clauses": [[-2147483649]]})",
                     {"invalid value -2147483649", "struct Challenge"}},
        BadChallenge{"LiteralBeyondVariableCount",
                     R"({"seed": )" + kSeed + R"(, "num_variables": 3, "clauses": [[1], [2, -4]]})",
                     {"clauses[1][1]: literal -4", "num_variables 3", "struct Challenge"}},
        BadChallenge{"MissingField", R"({"seed": )" + kSeed + R"(, "num_variables": 3})",
                     {"missing field \"clauses\" in struct Challenge"}},
        BadChallenge{"NotJson", R"({"seed": })", {"not valid JSON", "line 1", "struct Challenge"}},
        BadChallenge{"TrailingText", R"({"seed": )" + kSeed + R"(, "num_variables": 0, "clauses": []} x)",
                     {"not valid JSON", "struct Challenge"}},
        BadChallenge{"Empty", "", {"struct Challenge"}}));

TEST(SolutionTextTest, RoundTripsEveryLengthAroundByteBoundaries) {
  // 7, 8 and 9 lie around one byte of bits. 127 is the largest count that fits in a single 7-bit
  // group, and 128 is the first that needs two.
  for (const std::size_t length : {0, 1, 7, 8, 9, 127, 128, 1000}) {
    std::vector<std::uint8_t> variables(length);
    // Every third variable is true, shifted by the length: for length 8 these are the indices 1, 4
    // and 7. Since 3 does not divide 8, neighbouring bytes differ and a mix-up of bytes would
    // show.
    for (std::size_t i = 0; i < length; ++i) variables[i] = (i * 7 + length) % 3 == 0 ? 1 : 0;
    const std::string text = host::encode_solution_text(variables);
    // No character outside the base64 alphabet may appear, line feeds included.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The line feed that a text file usually ends in must not hinder decoding.
    EXPECT_EQ(host::decode_solution_text(text + "\n"), variables) << length;
  }
}

TEST(SolutionTextTest, PacksOneBitPerVariableLowBitFirst) {
  // Ten variables: true at 1, 3 and 10.
  const std::vector<std::uint8_t> variables = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  // The first byte is the count, 10. Variables 1 and 3 are bits 0 and 2 of the next byte, and
  // variable 10 is bit 1 of the one after, since 10 = 8 + 2.
  EXPECT_EQ(host::serialize_solution(variables), (std::vector<std::uint8_t>{10, 0b00000101, 0b00000010}));
  const std::vector<std::uint8_t> many(300, 1);
  const auto bytes = host::serialize_solution(many);
  ASSERT_GE(bytes.size(), 2u);
  // Counts are written in 7-bit groups, lowest first, with 0x80 on a group that another follows.
  // 300 = 2 * 128 + 44, so the bytes are 0x80 | 44 = 0xac and then 2.
  EXPECT_EQ(bytes[0], 0x80 | (300 & 0x7f));
  EXPECT_EQ(bytes[1], 300 >> 7);
}

TEST(SolutionTextTest, RefusesToPackAValueThatIsNotABit) {
  // One bit per variable leaves no room for a 2, so the value must raise an error and not be cut
  // to a bit.
  const std::vector<std::uint8_t> variables = {0, 2};
  EXPECT_THROW(host::encode_solution_text(variables), host::HostError);
}

// The compression and base64 are done properly, so a decoder gets through both and has to find the
// fault in the bytes themselves.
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
    // The layer at fault is named as "not" followed by the step, which tells it from the
    // description of the whole form that every message carries.
    EXPECT_NE(message.find("not " + GetParam().step), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().detail), std::string::npos) << message;
    for (const char* part : {"Solution", "binary-serialized", "compressed", "base64-encoded"}) {
      EXPECT_NE(message.find(part), std::string::npos) << message;
    }
  }
}

// The cases go from the outer layer inwards. For the serialized bytes: 17 variables need 3 bytes
// but 2 follow; 3 variables need 1 but 2 follow; in {3, 0x0f} bit 3 is set though only bits 0 to 2
// are in use. {0x81, 0x00, 0x01} spells the count 1 with an extra empty group, so each count has
// just one accepted spelling. Nine groups carry 63 bits, and a tenth of 0x7f goes beyond 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolutionTextErrorTest,
    testing::Values(
        BadSolution{"Empty", " \n", "base64-encoded", "empty"},
        BadSolution{"OutsideAlphabet", "eJz!", "base64-encoded", "the character '!' at offset 3"},
        BadSolution{"InnerWhitespace", "eJxj YGA", "base64-encoded", "the character ' ' at offset 4"},
        BadSolution{"LengthNotMultipleOfFour", "eJxjYGA", "base64-encoded", "multiple of 4"},
        BadSolution{"EarlyPadding", "eJ==YGBg", "base64-encoded", "padding before the end"},
        BadSolution{"BitsBeyondPadding", "QR==", "base64-encoded", "beyond its padding"},
        BadSolution{"NotZlib", host::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4}), "zlib-compressed", ""},
        BadSolution{"CutShortStream",
                    host::base64_encode([] {
                      auto bytes = host::zlib_compress(std::vector<std::uint8_t>(40, 7));
                      // A zlib stream ends in a 4-byte checksum, so taking off 3 bytes damages
                      // only that: the data is all there, and the stream must still be refused.
                      bytes.resize(bytes.size() - 3);
                      return bytes;
                    }()),
                    "zlib-compressed", "cut short"},
        BadSolution{"BytesAfterStream",
                    host::base64_encode([] {
                      auto bytes = host::zlib_compress(std::vector<std::uint8_t>{0});
                      // The stream before this byte is complete, so a decoder that stopped at its
                      // end would not notice the extra one.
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
        BadSolution{"NonMinimalCount", text_of_serialized({0x81, 0x00, 0x01}), "a binary-serialized Solution",
                    "superfluous zero group"},
        BadSolution{"CountBeyond64Bits",
                    text_of_serialized({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
                    "a binary-serialized Solution", "exceeds 64 bits"}));

}  // namespace
