// The DIMACS reader: what it accepts (exactly, order kept), and a table of
// small defective files, each rejected with its line in the
// `file:line: parse error:` form.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/model/seed_hex.hpp"
#include "tests/common/formulas.hpp"

namespace {

using tests::Clauses;
using tests::clauses_of;

// A text handed out one byte per read, so that every token and line crosses
// the reader's chunk boundaries.
class ByteAtATime final : public host::InputSource {
 public:
  explicit ByteAtATime(std::string_view text) : InputSource("fixture.cnf"), text_(text) {}
  std::size_t read(std::span<char> buffer) override {
    if (text_.empty() || buffer.empty()) return 0;
    buffer[0] = text_.front();
    text_.remove_prefix(1);
    return 1;
  }

 private:
  std::string_view text_;
};

// One text the reader must take and the formula it must yield. gtest uses name as the test's
// suffix, so it must be unique and made of letters and digits.
struct Accepted {
  const char* name;
  std::string text;
  std::uint64_t num_variables;
  Clauses clauses;
};

class DimacsAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(DimacsAccepts, KeepsClausesAndLiteralsInOrder) {
  const host::DimacsInstance instance = host::parse_dimacs(GetParam().text, "fixture.cnf");
  EXPECT_EQ(instance.formula.num_variables, GetParam().num_variables);
  // Comparing whole tables also catches a dropped repeat, a sorted clause or two clauses merged
  // into one.
  EXPECT_EQ(clauses_of(instance.formula), GetParam().clauses);
}

TEST_P(DimacsAccepts, ReadsTheSameAByteAtATime) {
  ByteAtATime input(GetParam().text);
  const host::DimacsInstance instance = host::read_dimacs(input);
  EXPECT_EQ(instance.formula.num_variables, GetParam().num_variables);
  EXPECT_EQ(clauses_of(instance.formula), GetParam().clauses);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DimacsAccepts,
    testing::Values(
        Accepted{"SatlibTrailer", "c comment\np cnf 3  2 \n 1 -2 3 0\n-3 2 0\n%\n0\n\n", 3, {{1, -2, 3}, {-3, 2}}},
        Accepted{"ClauseSpanningLines", "p cnf 4 1\n1 2\n3\n-4 0\n", 4, {{1, 2, 3, -4}}},
        Accepted{"SeveralClausesOnALine", "p cnf 2 3\n1 0 -1 2 0 -2 0\n", 2, {{1}, {-1, 2}, {-2}}},
        Accepted{"CommentsBetweenClauses", "p cnf 2 2\n1 0\nc between\n  c indented\n2 0\nc after\n", 2, {{1}, {2}}},
        Accepted{"CrlfAndTabs", "p\tcnf\t2\t1\r\n1\t-2\t0\r\n", 2, {{1, -2}}},
        Accepted{"EmptyClause", "p cnf 1 2\n0\n1 0\n", 1, {{}, {1}}},
        Accepted{"RepeatedAndOpposedLiterals", "p cnf 2 1\n1 1 -1 2 0\n", 2, {{1, 1, -1, 2}}},
        Accepted{"NoFinalLineFeed", "p cnf 1 1\n-1 0", 1, {{-1}}},
        Accepted{"HugeVariableCountNoClauses", "p cnf 9223372036854775808 0\n", std::uint64_t{1} << 63, {}},
        Accepted{"LargestVariableCount", "p cnf 18446744073709551615 0\n", ~std::uint64_t{0}, {}},
        Accepted{"MostNegativeLiteral",
                 "p cnf 2147483648 1\n-2147483648 2147483647 0\n",
                 std::uint64_t{1} << 31,
                 {{-2147483647 - 1, 2147483647}}},
        Accepted{"LeadingZeros", "p cnf 007 1\n-007 0\n", 7, {{-7}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Rejected {
  const char* name;
  std::string text;
  // Counted from 1. A missing header is reported on the last line: two comment lines give 2, and
  // an empty text gives 1.
  std::size_t line;
  std::string what;  // the message after "parse error: "
  // Defaulted so that a row names it just when it needs the option, as OverflowEvenWhenAllowed
  // does.
  bool allow_invalid_literals = false;
};

class DimacsRejects : public testing::TestWithParam<Rejected> {};

TEST_P(DimacsRejects, NamesFileLineAndDefect) {
  host::DimacsOptions options;
  options.allow_invalid_literals = GetParam().allow_invalid_literals;
  // FAIL returns from the test rather than throwing, so the handler below cannot mistake it for
  // the expected error. An exception of another type escapes, and gtest reports it as a failure.
  try {
    host::parse_dimacs(GetParam().text, "fixture.cnf", options);
    FAIL() << "accepted";
  } catch (const host::DimacsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "fixture.cnf:" + std::to_string(GetParam().line) + ": parse error: " + GetParam().what);
    EXPECT_EQ(error.line(), GetParam().line);
  }
}

TEST_P(DimacsRejects, ReportsTheSameAByteAtATime) {
  host::DimacsOptions options;
  options.allow_invalid_literals = GetParam().allow_invalid_literals;
  ByteAtATime input(GetParam().text);
  try {
    host::read_dimacs(input, options);
    FAIL() << "accepted";
  } catch (const host::DimacsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "fixture.cnf:" + std::to_string(GetParam().line) + ": parse error: " + GetParam().what);
    EXPECT_EQ(error.line(), GetParam().line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DimacsRejects,
    testing::Values(
        Rejected{"EmptyFile", "", 1, "missing 'p cnf' header"},
        Rejected{"CommentsOnly", "c one\nc two\n", 2, "missing 'p cnf' header"},
        Rejected{"ClauseBeforeHeader", "c x\n1 2 0\np cnf 2 1\n", 2, "a clause before the 'p cnf' header"},
        Rejected{"SecondHeader", "p cnf 2 1\np cnf 2 1\n1 0\n", 2, "a second 'p cnf' header"},
        Rejected{"HeaderNotCnf", "p dnf 2 1\n", 1, "malformed header: expected 'p cnf <variables> <clauses>'"},
        Rejected{"HeaderMissingCount", "p cnf 2\n1 0\n", 1, "malformed header: expected 'p cnf <variables> <clauses>'"},
        Rejected{"HeaderExtraField", "p cnf 2 1 9\n1 0\n", 1,
                 "malformed header: expected 'p cnf <variables> <clauses>'"},
        Rejected{"HeaderNegativeCount", "p cnf -2 1\n", 1, "malformed header: expected 'p cnf <variables> <clauses>'"},
        Rejected{"HeaderGlued", "pcnf 2 1\n", 1, "malformed header: expected 'p cnf <variables> <clauses>'"},
        Rejected{"VariableCountOverflow", "p cnf 18446744073709551616 0\n", 1,
                 "the variable count '18446744073709551616' does not fit in 64 bits"},
        Rejected{"ClauseCountOverflow", "p cnf 1 99999999999999999999\n", 1,
                 "the clause count '99999999999999999999' does not fit in 64 bits"},
        Rejected{"LiteralOverflow", "p cnf 5 1\n1\n2147483648 0\n", 3,
                 "the literal '2147483648' does not fit in 32 bits"},
        Rejected{"NegativeLiteralOverflow", "p cnf 5 1\n-2147483649 0\n", 2,
                 "the literal '-2147483649' does not fit in 32 bits"},
        Rejected{"LongLiteralOverflow", "p cnf 5 1\n99999999999999999999999 0\n", 2,
                 "the literal '99999999999999999999999' does not fit in 32 bits"},
        Rejected{"LiteralBeyondVariables", "p cnf 3 2\n1 2 0\n-3 4 0\n", 3,
                 "the literal '4' names a variable beyond the header's 3"},
        Rejected{"OverflowEvenWhenAllowed", "p cnf 3 1\n4294967296 0\n", 2,
                 "the literal '4294967296' does not fit in 32 bits", true},
        Rejected{"LetterInNumber", "p cnf 3 1\n1 2x 0\n", 2, "malformed number '2x'"},
        Rejected{"StrayCharacter", "p cnf 3 1\n1 2 0\n x\n", 3, "unexpected character 'x'"},
        Rejected{"ControlCharacter", std::string("p cnf 3 1\n1 \0 0\n", 16), 2, "unexpected character '\\x00'"},
        Rejected{"PlusSign", "p cnf 3 1\n+1 0\n", 2, "unexpected character '+'"},
        Rejected{"LoneMinus", "p cnf 3 1\n1 - 2 0\n", 2, "expected a digit after '-' in '-'"},
        Rejected{"ZeroAfterSign", "p cnf 3 1\n1 -0\n", 2, "a zero after '-'"},
        Rejected{"PercentInsideLine", "p cnf 3 1\n1 % 0\n", 2, "unexpected character '%'"},
        Rejected{"TooFewClauses", "p cnf 3 3\n1 0\n2 0\n", 3, "the header declares 3 clauses, the file has 2"},
        Rejected{"TooManyClauses", "p cnf 3 1\n1 0\n2 0\n", 3, "more clauses than the 1 the header declares"},
        Rejected{"ClausesCutByPercent", "p cnf 3 2\n1 0\n%\n2 0\n", 3, "the header declares 2 clauses, the file has 1"},
        Rejected{"MissingFinalZero", "p cnf 3 1\n1 2\n3\n", 3, "the last clause is not ended by 0"},
        Rejected{"MissingZeroBeforePercent", "p cnf 3 1\n1 2\n%\n0\n", 2, "the last clause is not ended by 0"},
        Rejected{"MalformedSeed", "c seed 00ff\np cnf 1 0\n", 1,
                 "malformed seed comment: expected 'c seed' and 64 hex digits"},
        Rejected{"LongMalformedNumberQuotesItsStart", "p cnf 3 1\n" + std::string(30, '0') + "1x 0\n", 2,
                 "malformed number '" + std::string(24, '0') + "'"},
        Rejected{"DefectBehindAChunkOfComments",
                 "c " + std::string(70000, '-') + "\n\n p cnf 3 1\n1 " + std::string(30, '0') + "2x 0\n", 4,
                 "malformed number '" + std::string(24, '0') + "'"},
        Rejected{"SeedWithTrailingText", "c seed " + std::string(64, '0') + "  0\np cnf 1 0\n", 1,
                 "malformed seed comment: expected 'c seed' and 64 hex digits"},
        Rejected{"SecondSeed", "c seed " + std::string(64, '0') + "\nc seed " + std::string(64, '1') + "\np cnf 1 0\n",
                 2, "a second 'c seed' comment"}),
    [](const auto& info) { return std::string(info.param.name); });

// A defective line amid clauses, where the reader takes literals straight
// from its chunk rather than a byte at a time: the line is line 22.
std::string amid_clauses(const std::string& line, const std::string& header = "p cnf 10 41") {
  std::string text = header + "\n";
  for (int i = 0; i < 20; ++i) text += "1 -2 3 0\n";
  text += line + "\n";
  for (int i = 0; i < 20; ++i) text += "-4 5 -6 0\n";
  return text;
}

struct DefectAmidClauses {
  const char* name;
  std::string line;
  std::string what;  // the message after "fixture.cnf:22: parse error: "
  std::string header = "p cnf 10 41";
};

class DimacsRejectsAmidClauses : public testing::TestWithParam<DefectAmidClauses> {};

TEST_P(DimacsRejectsAmidClauses, WithTheByteWiseMessage) {
  try {
    host::parse_dimacs(amid_clauses(GetParam().line, GetParam().header), "fixture.cnf");
    FAIL() << "accepted";
  } catch (const host::DimacsError& error) {
    EXPECT_EQ(std::string(error.what()), "fixture.cnf:22: parse error: " + GetParam().what);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, DimacsRejectsAmidClauses,
                         testing::Values(DefectAmidClauses{"MalformedNumber", "7 2x 0", "malformed number '2x'"},
                                         DefectAmidClauses{"ZeroAfterSign", "7 -0", "a zero after '-'"},
                                         DefectAmidClauses{"LoneMinus", "7 - 2 0", "expected a digit after '-' in '-'"},
                                         DefectAmidClauses{"StrayCharacter", "7 x 0", "unexpected character 'x'"},
                                         DefectAmidClauses{"BeyondVariables", "7 11 0",
                                                           "the literal '11' names a variable beyond the header's 10"},
                                         DefectAmidClauses{"JustOver32Bits", "2147483648 0",
                                                           "the literal '2147483648' does not fit in 32 bits",
                                                           "p cnf 2147483648 41"},
                                         DefectAmidClauses{"TenDigits", "-9999999999 0",
                                                           "the literal '-9999999999' does not fit in 32 bits"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DimacsReader, TakesEveryLiteralFormAmidClauses) {
  const host::DimacsInstance instance =
      host::parse_dimacs(amid_clauses("00000000007 -2147483648 2147483647 0", "p cnf 2147483648 41"), "fixture.cnf");
  const Clauses clauses = clauses_of(instance.formula);
  ASSERT_EQ(clauses.size(), 41u);
  EXPECT_EQ(clauses[19], (std::vector<std::int32_t>{1, -2, 3}));
  EXPECT_EQ(clauses[20], (std::vector<std::int32_t>{7, -2147483647 - 1, 2147483647}));
  EXPECT_EQ(clauses[21], (std::vector<std::int32_t>{-4, 5, -6}));
  try {
    host::parse_dimacs(amid_clauses("7 0", "p cnf 10 21"), "fixture.cnf");
    FAIL() << "accepted a clause beyond the header's count";
  } catch (const host::DimacsError& error) {
    EXPECT_EQ(std::string(error.what()), "fixture.cnf:23: parse error: more clauses than the 21 the header declares");
  }
}

TEST(DimacsReader, CapturesSeedAndTrackComments) {
  // Byte i of the seed is i, so a plain loop can check it. The digits a to f occur in both cases,
  // and the comment lines below end in blanks, one also in a carriage return, which must not
  // become part of the values.
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
  const host::DimacsInstance instance = host::parse_dimacs(
      "c seed " + hex + "  \r\nc track num_variables=2,clauses_to_variables_permille=500 \np cnf 2 1\n1 0\n", "f");
  // Asserted, because the loop dereferences the seed.
  ASSERT_TRUE(instance.seed.has_value());
  for (std::size_t i = 0; i < instance.seed->size(); ++i) EXPECT_EQ((*instance.seed)[i], i);
  EXPECT_EQ(instance.track, "num_variables=2,clauses_to_variables_permille=500");
}

// None of these is a seed comment, nor a malformed one: "seeds" is a longer word, one c stands
// alone, and "cseed" has no space after the c. Matching the bare prefix would reject the first
// line as in MalformedSeed.
TEST(DimacsReader, OrdinaryCommentsCarryNoSeed) {
  const host::DimacsInstance instance = host::parse_dimacs("c seeds grow\nc\ncseed 12\np cnf 1 0\n", "f");
  EXPECT_FALSE(instance.seed.has_value());
  EXPECT_FALSE(instance.track.has_value());
}

// The option lifts the check against the header's 3 variables, so -9 and 4 come through unchanged,
// while 0 still ends the clause.
TEST(DimacsReader, InvalidLiteralsPassWhenAllowed) {
  host::DimacsOptions options;
  options.allow_invalid_literals = true;
  const host::DimacsInstance instance = host::parse_dimacs("p cnf 3 1\n-9 4 -2147483648 0\n", "f", options);
  EXPECT_EQ(clauses_of(instance.formula), (Clauses{{-9, 4, -2147483647 - 1}}));
}

TEST(DimacsReader, UnreadableFileIsAnError) {
  try {
    host::read_dimacs_file("/nonexistent/formula.cnf");
    FAIL() << "read a file that does not exist";
  } catch (const host::DimacsError& error) {
    // A failed open has no line to name, so the message holds the path and the system's text for
    // the error.
    EXPECT_EQ(std::string(error.what()), "/nonexistent/formula.cnf: cannot read: No such file or directory");
  }
}

// Returns an empty list for a folder that cannot be opened; the caller's count check then fails
// with a message naming the folder.
std::vector<std::string> cnf_files(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // The length test keeps size() - 4 from wrapping and drops a file named just ".cnf"; "a.cnf"
      // has size 5 and is compared from index 1.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".cnf") files.push_back(folder + "/" + name);
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct SatlibSet {
  const char* name;
  const char* folder;
  std::uint64_t num_variables;
  std::uint64_t num_clauses;
};

class SatlibFiles : public testing::TestWithParam<SatlibSet> {};

TEST_P(SatlibFiles, AllReadWithTheirHeaderCounts) {
  const std::vector<std::string> files =
      cnf_files(std::string(BRENMAR_SHARED_DIR) + "/data/satlib/" + GetParam().folder);
  ASSERT_EQ(files.size(), 100u) << "the SATLIB set " << GetParam().folder << " is missing from " << BRENMAR_SHARED_DIR;
  for (const std::string& file : files) {
    const host::DimacsInstance instance = host::read_dimacs_file(file);
    EXPECT_EQ(instance.formula.num_variables, GetParam().num_variables) << file;
    EXPECT_EQ(instance.formula.num_clauses(), GetParam().num_clauses) << file;
    for (std::uint64_t i = 0; i < instance.formula.num_clauses(); ++i) {
      EXPECT_EQ(instance.formula.clause(i).size(), 3u) << file << " clause " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SatlibFiles,
                         testing::Values(SatlibSet{"Uf20", "uf20-91", 20, 91},
                                         SatlibSet{"Uf100", "uf100-430", 100, 430}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DimacsReader, SatlibFileKeepsItsFirstAndLastClause) {
  const std::string file = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";
  const host::DimacsInstance instance = host::read_dimacs_file(file);
  // front and back need a non-empty table, so a wrong count stops the test here.
  ASSERT_EQ(instance.formula.num_clauses(), 91u);
  const Clauses clauses = clauses_of(instance.formula);
  EXPECT_EQ(clauses.front(), (std::vector<std::int32_t>{4, -18, 19}));
  EXPECT_EQ(clauses.back(), (std::vector<std::int32_t>{4, -16, -5}));
}

}  // namespace
