#include "host/formats/track_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

using host::Track;

// Holds the expected value next to the text, because several spellings may give the same Track.
struct GoodCase {
  std::string name;
  std::string text;
  Track track;

  friend void PrintTo(const GoodCase& entry, std::ostream* out) { *out << entry.name; }
};

class TrackTextGoodTest : public testing::TestWithParam<GoodCase> {};

TEST_P(TrackTextGoodTest, Parses) { EXPECT_EQ(host::parse_track_text(GetParam().text), GetParam().track); }

INSTANTIATE_TEST_SUITE_P(
    Forms, TrackTextGoodTest,
    testing::Values(GoodCase{"Canonical", "num_variables=100,clauses_to_variables_permille=4267", {100, 4267}},
                    GoodCase{"KeysSwapped", "clauses_to_variables_permille=4267,num_variables=100", {100, 4267}},
                    GoodCase{"Zeros", "num_variables=0,clauses_to_variables_permille=0", {0, 0}},
                    GoodCase{"LeadingZeros", "num_variables=007,clauses_to_variables_permille=0010", {7, 10}},
                    GoodCase{"Maxima",
                             "num_variables=18446744073709551615,clauses_to_variables_permille=4294967295",
                             {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()}}),
    [](const auto& info) { return info.param.name; });

struct BadCase {
  std::string name;
  std::string text;

  friend void PrintTo(const BadCase& entry, std::ostream* out) { *out << entry.name; }
};

class TrackTextBadTest : public testing::TestWithParam<BadCase> {};

TEST_P(TrackTextBadTest, NamesTheExpectedForm) {
  try {
    host::parse_track_text(GetParam().text);
    FAIL() << "accepted: " << GetParam().text;
  } catch (const host::TrackTextError& error) {
    EXPECT_NE(std::string(error.what()).find("a string of the form 'key=value,key=value'"), std::string::npos)
        << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Defects, TrackTextBadTest,
    testing::Values(BadCase{"Empty", ""}, BadCase{"OnlyNumVariables", "num_variables=100"},
                    BadCase{"OnlyPermille", "clauses_to_variables_permille=4267"},
                    BadCase{"TrailingComma", "num_variables=100,clauses_to_variables_permille=4267,"},
                    BadCase{"LeadingComma", ",num_variables=100,clauses_to_variables_permille=4267"},
                    BadCase{"DuplicateKey", "num_variables=100,num_variables=100,clauses_to_variables_permille=4267"},
                    BadCase{"UnknownKey", "num_variables=100,clauses_to_variables_permille=4267,seed=1"},
                    BadCase{"KeyCase", "NUM_VARIABLES=100,clauses_to_variables_permille=4267"},
                    BadCase{"NoEquals", "num_variables100,clauses_to_variables_permille=4267"},
                    BadCase{"Colon", "num_variables:100,clauses_to_variables_permille=4267"},
                    BadCase{"Semicolon", "num_variables=100;clauses_to_variables_permille=4267"},
                    BadCase{"EmptyValue", "num_variables=,clauses_to_variables_permille=4267"},
                    BadCase{"PlusSign", "num_variables=+100,clauses_to_variables_permille=4267"},
                    BadCase{"Negative", "num_variables=-1,clauses_to_variables_permille=4267"},
                    BadCase{"Hex", "num_variables=0x64,clauses_to_variables_permille=4267"},
                    BadCase{"Fraction", "num_variables=100,clauses_to_variables_permille=4.267"},
                    BadCase{"SpaceAfterComma", "num_variables=100, clauses_to_variables_permille=4267"},
                    BadCase{"TrailingSpace", "num_variables=100,clauses_to_variables_permille=4267 "},
                    BadCase{"DoubleEquals", "num_variables==100,clauses_to_variables_permille=4267"},
                    BadCase{"NumVariablesTooLarge",
                            "num_variables=18446744073709551616,clauses_to_variables_permille=4267"},
                    BadCase{"PermilleTooLarge", "num_variables=100,clauses_to_variables_permille=4294967296"}),
    [](const auto& info) { return info.param.name; });

TEST(TrackTextTest, FormatsCanonicallyAndRoundTrips) {
  // The largest count would come out as -1 if it were formatted as signed.
  const Track track{std::numeric_limits<std::uint64_t>::max(), 4267};
  const std::string text = host::format_track_text(track);
  EXPECT_EQ(text, "num_variables=18446744073709551615,clauses_to_variables_permille=4267");
  EXPECT_EQ(host::parse_track_text(text), track);
}

}  // namespace
