// The challenge file (JSON): round trips, and the errors that name the
// expected form.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/formats/challenge_json.hpp"
#include "host/model/seed_hex.hpp"

namespace {

// Clause lengths 3, 0, 1 and 4 catch code that assumes a fixed length, and the empty clause sits
// in the middle, where losing it would shift the rest. The last clause holds a repeated and an
// opposite literal, which must survive. The largest magnitude, 5, equals num_variables, the top of
// the valid range.
host::Formula small_formula() {
  host::Formula formula;
  formula.num_variables = 5;
  const std::vector<std::vector<std::int32_t>> clauses = {{1, -2, 3}, {}, {-5}, {4, 4, -4, 3}};
  for (const auto& clause : clauses) formula.add_clause(clause);
  return formula;
}

// The bytes wrap: index 15 gives 0xff, index 16 gives 0x100 cut to 0x00, and index 31 gives 0x0f.
// All 32 stay distinct, and the values below 0x10 fail if the hex text loses a leading zero.
host::Seed counting_seed() {
  host::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xf0 + i);
  return seed;
}

TEST(ChallengeJsonTest, RoundTripsClausesOfAnyLengthInOrder) {
  const host::Formula formula = small_formula();
  std::ostringstream text;
  host::write_challenge_json(text, formula, counting_seed());
  // rfind with position 0 can match only at the start, so this is a prefix test: the seed comes
  // first, in lower-case digits.
  EXPECT_EQ(text.str().rfind("{\"seed\": \"f0f1f2", 0), 0u) << text.str();
  const host::ChallengeFile back = host::parse_challenge_json(text.str());
  EXPECT_EQ(back.formula, formula);
  EXPECT_EQ(back.seed, counting_seed());
}

// The two overloads of write_challenge_json must give identical text, whether the clauses come
// from the record laid out by ChallengeLayout or from the formula itself.
TEST(ChallengeJsonTest, WritesTheBoundaryRecordAsTheFormula) {
  const host::Formula formula = small_formula();
  const host::ChallengeLayout layout(formula, counting_seed());
  std::ostringstream from_record;
  std::ostringstream from_formula;
  host::write_challenge_json(from_record, *layout.challenge());
  host::write_challenge_json(from_formula, formula, counting_seed());
  EXPECT_EQ(from_record.str(), from_formula.str());
}

TEST(ChallengeJsonTest, AcceptsFieldsInAnyOrderAndLargeCounts) {
  // The clauses come before num_variables here, so their literals cannot be checked against the
  // count until the later field has been read. The count is 2^64 - 1, which a double would round
  // and a signed integer could not hold.
  const auto file = host::parse_challenge_json(
      R"({"clauses": [[-3], []], "num_variables": 18446744073709551615, "seed": ")" + std::string(64, 'A') + "\"}");
  EXPECT_EQ(file.formula.num_variables, 18446744073709551615u);
  EXPECT_EQ(file.formula.num_clauses(), 2u);
  // Upper-case digits are accepted on input, although the writer uses lower case; two of them make
  // one byte, and index 31 is the last.
  EXPECT_EQ(file.seed[31], 0xaa);
}

struct BadChallenge {
  std::string name;
  std::string text;
  std::vector<std::string> expected;  // every one of these is in the message

  // GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
  // raw bytes. The suite below passes no name generator, so its cases are numbered and the name
  // shows only here.
  friend void PrintTo(const BadChallenge& entry, std::ostream* out) { *out << entry.name; }
};

class ChallengeJsonErrorTest : public testing::TestWithParam<BadChallenge> {};

// Only ChallengeFormatError is caught; an exception of another type leaves the body and GoogleTest
// reports it as a failure.
TEST_P(ChallengeJsonErrorTest, NamesTheExpectedForm) {
  try {
    host::parse_challenge_json(GetParam().text);
    FAIL() << "accepted " << GetParam().text;
  } catch (const host::ChallengeFormatError& error) {
    for (const std::string& part : GetParam().expected) {
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
    }
  }
}

// Carries its own JSON quotes, so the cases can splice it in as a complete value.
const std::string kSeed = "\"" + std::string(64, '0') + "\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeJsonErrorTest,
    testing::Values(
        BadChallenge{"TopLevelArray", "[1, 2]", {"invalid type: array, expected struct Challenge"}},
        BadChallenge{"TopLevelString", "\"x\"", {"invalid type: string \"x\", expected struct Challenge"}},
        BadChallenge{"UnknownKey",
                     R"({"seed": )" + kSeed + R"(, "colour": 1})",
                     {"unknown field \"colour\"", "field identifier", "struct Challenge"}},
        BadChallenge{"DuplicateKey",
                     R"({"num_variables": 1, "num_variables": 2})",
                     {"duplicate field \"num_variables\"", "field identifier", "struct Challenge"}},
        BadChallenge{"SeedNumber", R"({"seed": 5})", {"field \"seed\": invalid type: integer 5", "struct Challenge"}},
        BadChallenge{"SeedShort", R"({"seed": "00ff"})", {"invalid value \"00ff\"", "struct Challenge"}},
        BadChallenge{"NegativeVariableCount",
                     R"({"num_variables": -1})",
                     {"field \"num_variables\": invalid value -1", "struct Challenge"}},
        BadChallenge{"FloatVariableCount",
                     R"({"num_variables": 2.0})",
                     {"invalid type: floating-point number 2.0", "struct Challenge"}},
        BadChallenge{"VariableCountBeyond64Bits",
                     R"({"num_variables": 18446744073709551616})",
                     {"num_variables", "struct Challenge"}},
        BadChallenge{
            "ClausesObject", R"({"clauses": {}})", {"field \"clauses\": invalid type: object", "struct Challenge"}},
        BadChallenge{"ClauseNumber",
                     R"({"clauses": [[1], 2]})",
                     {"clauses[1]: invalid type: integer 2, expected a clause", "struct Challenge"}},
        BadChallenge{"LiteralString",
                     R"({"clauses": [[1, "2"]]})",
                     {"clauses[0][1]: invalid type: string \"2\"", "struct Challenge"}},
        BadChallenge{"LiteralZero", R"({"clauses": [[0]]})", {"clauses[0][0]: invalid value 0", "struct Challenge"}},
        BadChallenge{"LiteralBeyond32Bits",
                     R"({"clauses": [[-2147483649]]})",
                     {"invalid value -2147483649", "struct Challenge"}},
        BadChallenge{"LiteralBeyondVariableCount",
                     R"({"seed": )" + kSeed + R"(, "num_variables": 3, "clauses": [[1], [2, -4]]})",
                     {"clauses[1][1]: literal -4", "num_variables 3", "struct Challenge"}},
        BadChallenge{"MissingField",
                     R"({"seed": )" + kSeed + R"(, "num_variables": 3})",
                     {"missing field \"clauses\" in struct Challenge"}},
        BadChallenge{"NotJson", R"({"seed": })", {"not valid JSON", "line 1", "struct Challenge"}},
        BadChallenge{"TrailingText",
                     R"({"seed": )" + kSeed + R"(, "num_variables": 0, "clauses": []} x)",
                     {"not valid JSON", "struct Challenge"}},
        BadChallenge{"Empty", "", {"struct Challenge"}}));

}  // namespace
