// The certificate's keyed form: round trips, the canonical clause digest,
// and the strict decoder's messages, each naming the expected form.
#include "host/formats/solution_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/formats/solution_text.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Builds a certificate that the decoder accepts; the malformed cases each start from it and spoil
// one thing. The digests are filler with the right form, 64 lower-case hex digits, so the tests
// depend on the decoder checking a digest's form without recomputing it from the data.
// hyperparameters_sha256 is left unset, and the round-trip test fills it in.
host::SolutionData sample_certificate() {
  host::SolutionData data;
  data.seed[0] = 0x5a;
  data.num_variables = 3;
  data.num_clauses = 2;
  data.clauses_sha256 = std::string(64, 'a');
  data.generated_track = "num_variables=3,clauses_to_variables_permille=667";
  data.memory_limit = 1 << 20;
  data.on_alloc_failure = "unwind";
  data.callback_errors = true;
  data.fuel_budget = 1000000;
  data.time_limit_seconds = 2.5;
  data.outcome = "completed";
  data.result = "ok";
  // One byte per variable, 0 or 1, so each entry has num_variables = 3 elements. The digest list
  // below has one entry per solution.
  data.solutions = std::vector<std::vector<std::uint8_t>>{{0, 0, 0}, {1, 0, 1}};
  data.solution_sha256 = {std::string(64, 'b'), std::string(64, 'c')};
  data.satisfies = true;
  data.fuel_used = 4242;
  data.runtime_signature = 18446744073709551615u;  // the full unsigned range survives
  // Negative on purpose: this counter is signed, and its sign has to survive the JSON form, unlike
  // runtime_signature, which needs the full unsigned range.
  data.curr_memory_usage = -64;
  data.total_memory_usage = 300;
  data.max_memory_usage = 200;
  data.module_sha256 = std::string(64, 'd');
  data.target_architecture = "aarch64";
  data.tool_version = "sat-host 0.1.0";
  return data;
}

TEST(SolutionDataTest, KeyedFormRoundTripsWithAndWithoutOptionalValues) {
  host::SolutionData full = sample_certificate();
  host::SolutionData sparse = sample_certificate();
  sparse.generated_track.reset();
  sparse.hyperparameters_sha256.reset();
  sparse.memory_limit.reset();
  sparse.time_limit_seconds.reset();
  sparse.result.reset();
  sparse.solutions.reset();
  sparse.outcome = "out_of_fuel";
  sparse.fuel_used.reset();
  sparse.curr_memory_usage.reset();
  sparse.total_memory_usage.reset();
  sparse.max_memory_usage.reset();
  full.hyperparameters_sha256 = std::string(64, 'e');
  for (const host::SolutionData& data : {full, sparse}) {
    const Json json = host::solution_data_json(data);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, host::solution_data_fields());
    const host::SolutionData back = host::parse_solution_data(json.dump(2));
    EXPECT_EQ(host::solution_data_json(back), json);
    EXPECT_EQ(back.solutions, data.solutions);
  }
}

// The digest covers the clause lines alone, without a header, seed or comment, and an empty clause
// still adds its "0" line. Clause order and literal order therefore change the result. A solution
// is hashed as one byte per variable with value 0 or 1, not as packed bits. The printf commands
// beside the expected values reproduce them.
TEST(SolutionDataTest, ClauseDigestIsTheSha256OfTheCanonicalClauseLines) {
  host::Formula formula;
  formula.num_variables = 3;
  formula.add_clause(std::vector<std::int32_t>{1, -2, 3});
  formula.add_clause(std::vector<std::int32_t>{});
  // printf '1 -2 3 0\n0\n' | sha256sum
  EXPECT_EQ(host::clauses_sha256(formula), "d5f579cd47e30cb68429a6b9f6639b329148fb54f917316eb8cd8f7d763de67b");

  host::Formula extremes;
  // The smallest 32-bit literal has magnitude 2147483648, so the count must be 2^31 for it to be
  // in range.
  extremes.num_variables = 2147483648u;
  // Written as a subtraction because 2147483648 does not fit an int. Formatting this literal by
  // negating it in 32 bits would overflow, which is why it is tested.
  extremes.add_clause(std::vector<std::int32_t>{-2147483647 - 1, 2147483647});
  // printf -- '-2147483648 2147483647 0\n' | sha256sum
  EXPECT_EQ(host::clauses_sha256(extremes), "72660c9a06f1c6aa36a941fdda2ae1a364af0a304d80c86769578ca88c68e931");

  // printf '\1\0\1' | sha256sum
  EXPECT_EQ(host::solution_sha256({1, 0, 1}), "85f90dfea1d8027e1463e5ca971a250110a20df0119d204a74220bc63516d15b");
}

TEST(SolutionDataTest, SolutionTextsAreKeptAsTheirValuesNotTheirBytes) {
  // The same Solution (3 variables: true, false, true) deflated as one stored
  // block instead of compressed: another text, the same recording.
  const std::vector<std::uint8_t> stored = {0x78, 0x01, 0x01, 0x02, 0x00, 0xfd, 0xff,
                                            0x03, 0x05, 0x00, 0x0d, 0x00, 0x09};
  const std::string other_text = host::base64_encode(stored);
  const std::vector<std::uint8_t> solution = {1, 0, 1};
  // If the encoder produced this very text, the test would prove nothing, so it stops here.
  ASSERT_NE(other_text, host::encode_solution_text(solution));
  Json json = host::solution_data_json(sample_certificate());
  // Index 1 holds {1, 0, 1} in the sample, so the replacement changes the text of that entry but
  // not its meaning.
  json["solution_texts"][1] = other_text;
  EXPECT_EQ(host::decode_solution_data(json).solutions->at(1), solution);
}

// text is a function, so each malformed text is built inside the running test and not while the
// case list is put together.
struct MalformedCase {
  std::string name;
  std::function<std::string()> text;
  std::vector<std::string> expected;  // each must appear in the message
};

// Applies one change to the sample's JSON tree and returns the dumped text. A tree can only yield
// well-formed JSON with unique keys, so cases that need broken syntax or a repeated key edit the
// returned string instead.
std::string altered(const std::function<void(Json&)>& change) {
  Json json = host::solution_data_json(sample_certificate());
  change(json);
  return json.dump();
}

class MalformedSolutionDataTest : public testing::TestWithParam<MalformedCase> {};

// The call to text() is inside the try block too, but only SolutionDataFormatError is caught, so a
// failure while building the text cannot pass for the expected rejection.
TEST_P(MalformedSolutionDataTest, NamesTheExpectedForm) {
  try {
    host::parse_solution_data(GetParam().text());
    FAIL() << "accepted";
  } catch (const host::SolutionDataFormatError& error) {
    const std::string message = error.what();
    for (const std::string& part : GetParam().expected) EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// Each case breaks one thing, so the message can be tied to that field. The limits are exact:
// 9223372036854775808 is 2^63, one more than a signed 64-bit budget can hold, and a time limit of
// 0 fails because the value must be above 0. Upper-case digits are refused in a digest. List
// errors carry a zero-based index, as in solution_texts[1]. The lambda at the end turns each name
// into part of the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedSolutionDataTest,
    testing::Values(
        MalformedCase{
            "NotJson", [] { return std::string("{\"seed\": "); }, {"not valid JSON, expected struct SolutionData"}},
        MalformedCase{"NumberBeyondDouble",
                      [] {
                        // The empty change gives the valid text; its last character is the closing
                        // brace, which is cut off so that another member can be appended. 1e999 is
                        // beyond the largest double, about 1.8e308, so parsing must fail before
                        // "extra" can be reported as an unknown key.
                        std::string text = altered([](Json&) {});
                        return text.substr(0, text.size() - 1) + ", \"extra\": 1e999}";
                      },
                      {"not valid JSON, expected struct SolutionData"}},
        MalformedCase{"TopLevelArray",
                      [] { return std::string("[1, 2]"); },
                      {"invalid type: array, expected struct SolutionData"}},
        MalformedCase{"UnknownKey",
                      [] { return altered([](Json& j) { j["seeds"] = 1; }); },
                      {"unknown field \"seeds\", expected field identifier", "struct SolutionData"}},
        MalformedCase{"MissingKey",
                      [] { return altered([](Json& j) { j.erase("fuel_used"); }); },
                      {"missing field \"fuel_used\"", "field identifier", "struct SolutionData"}},
        MalformedCase{"RepeatedKey",
                      [] {
                        // Assigning through the tree would replace the first value, so the second
                        // "outcome" is spliced into the text. The decoder has to notice the repeat
                        // while it parses, since a finished object keeps one value per key.
                        std::string text = altered([](Json&) {});
                        return text.substr(0, text.size() - 1) + ", \"outcome\": \"crashed\"}";
                      },
                      {"duplicate field \"outcome\"", "field identifier", "struct SolutionData"}},
        MalformedCase{"CounterAsString",
                      [] { return altered([](Json& j) { j["fuel_used"] = "12"; }); },
                      {"field \"fuel_used\": invalid type: string \"12\", expected a signed 64-bit integer or null "
                       "in struct SolutionData"}},
        MalformedCase{
            "NegativeCount",
            [] { return altered([](Json& j) { j["num_variables"] = -1; }); },
            {"field \"num_variables\": invalid value -1, expected an unsigned 64-bit integer", "struct SolutionData"}},
        MalformedCase{"FractionalCounter",
                      [] { return altered([](Json& j) { j["max_memory_usage"] = 1.5; }); },
                      {"invalid type: floating-point number", "struct SolutionData"}},
        MalformedCase{"BudgetBeyondSigned",
                      [] { return altered([](Json& j) { j["fuel_budget"] = 9223372036854775808u; }); },
                      {"field \"fuel_budget\": invalid value 9223372036854775808", "struct SolutionData"}},
        MalformedCase{"ZeroTimeLimit",
                      [] { return altered([](Json& j) { j["time_limit_seconds"] = 0; }); },
                      {"field \"time_limit_seconds\": invalid value 0, expected a number of seconds above 0 or null",
                       "struct SolutionData"}},
        MalformedCase{"ShortSeed",
                      [] { return altered([](Json& j) { j["seed"] = "5a"; }); },
                      {"field \"seed\": invalid value \"5a\", expected 64 hexadecimal digits", "struct SolutionData"}},
        MalformedCase{"UppercaseDigest",
                      [] { return altered([](Json& j) { j["clauses_sha256"] = std::string(64, 'A'); }); },
                      {"field \"clauses_sha256\": invalid value", "SHA-256 digest", "struct SolutionData"}},
        MalformedCase{"UnknownOutcome",
                      [] { return altered([](Json& j) { j["outcome"] = "done"; }); },
                      {"field \"outcome\": invalid value \"done\", expected \"completed\" or", "struct SolutionData"}},
        MalformedCase{
            "BadTrack",
            [] { return altered([](Json& j) { j["generated_track"] = "n=3"; }); },
            {"field \"generated_track\"", "a string of the form 'key=value,key=value'", "struct SolutionData"}},
        MalformedCase{"BadSolutionText",
                      [] { return altered([](Json& j) { j["solution_texts"][1] = "!!!!"; }); },
                      {"field \"solution_texts[1]\"", "base64-encoded", "Solution", "struct SolutionData"}},
        MalformedCase{"SolutionTextsNotAList",
                      [] { return altered([](Json& j) { j["solution_texts"] = "x"; }); },
                      {"field \"solution_texts\": invalid type: string \"x\", expected an array of Solution texts "
                       "or null in struct SolutionData"}},
        MalformedCase{"DigestListOfNumbers",
                      [] { return altered([](Json& j) { j["solution_sha256"] = {1}; }); },
                      {"field \"solution_sha256[0]\": invalid type: integer 1", "struct SolutionData"}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
