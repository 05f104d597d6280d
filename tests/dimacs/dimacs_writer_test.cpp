/*
 * Pins the exact text that the DIMACS writer produces, then checks it against a plain stream
 * rendering and against what the reader parses back. Hand-made formulas reach the writer through a
 * host::ChallengeLayout, generated ones through view() on the challenge. host::dimacs_text gives
 * the text as a string, host::write_dimacs sends it to an open file, and the two outputs must
 * agree byte for byte. A full device serves to show that a failed write raises a HostError
 * carrying the caller's name for the file.
 */
#include "host/dimacs/dimacs_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/generator/generator.hpp"
#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"

namespace {

// The bytes run from 0xa0 to 0xbf (0xa0 + 31), all different, so a swapped, dropped or repeated
// byte shows in the seed line.
host::Seed counting_seed() {
  host::Seed seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(0xa0 + i);
  return seed;
}

TEST(DimacsWriterTest, CommentsHeaderAndClausesInOrder) {
  host::Formula formula;
  formula.num_variables = 2147483646;
  formula.add_clause(std::vector<std::int32_t>{1, -2, 3});
  // Clauses must come out exactly as added: an empty one becomes a lone 0, and repeated or
  // opposite literals are neither merged nor dropped.
  formula.add_clause(std::vector<std::int32_t>{});
  formula.add_clause(std::vector<std::int32_t>{-2147483646, 2147483646});
  formula.add_clause(std::vector<std::int32_t>{5, 5, -5});
  const host::ChallengeLayout layout(formula, counting_seed());

  const std::string seed_line = "c seed a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n";
  const std::string body =
      "p cnf 2147483646 4\n"
      "1 -2 3 0\n"
      "0\n"
      "-2147483646 2147483646 0\n"
      "5 5 -5 0\n";
  // The track line sits between the seed line and the p line, and only when a track is passed;
  // std::nullopt leaves no blank line behind.
  EXPECT_EQ(host::dimacs_text(*layout.challenge(), "num_variables=2147483646,clauses_to_variables_permille=1"),
            seed_line + "c track num_variables=2147483646,clauses_to_variables_permille=1\n" + body);
  EXPECT_EQ(host::dimacs_text(*layout.challenge(), std::nullopt), seed_line + body);
}

TEST(DimacsWriterTest, EmptyFormulaWithFullWidthVariableCount) {
  host::Formula formula;
  // 2^64 - 1 does not fit a signed 64-bit integer, so a header that formatted the count as signed
  // would fail here.
  formula.num_variables = std::numeric_limits<std::uint64_t>::max();
  const host::ChallengeLayout layout(formula, host::Seed{});
  EXPECT_EQ(host::dimacs_text(*layout.challenge(), std::nullopt),
            "c seed " + std::string(64, '0') + "\np cnf 18446744073709551615 0\n");
}

// Several megabytes cross the writer's buffer many times; the text must equal
// a plain stream rendering, the file must equal the text, and the reader must
// give back the very challenge (clauses, seed and track).
TEST(DimacsWriterTest, LargeInstanceMatchesStreamRenderingAndReadsBack) {
  const host::Track track{100000, 4267};
  const std::string track_text = "num_variables=100000,clauses_to_variables_permille=4267";
  const auto challenge = host::generate_challenge(counting_seed(), track);
  const std::string text = host::dimacs_text(challenge.view(), track_text);

  std::ostringstream expected;
  expected << "c seed a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n"
           << "c track " << track_text << "\n"
           << "p cnf 100000 " << challenge.clauses.size() << "\n";
  for (const auto& clause : challenge.clauses) {
    for (const std::int32_t literal : clause) expected << literal << ' ';
    expected << "0\n";
  }
  ASSERT_EQ(text, expected.str());
  ASSERT_GT(text.size(), std::size_t{4} << 20);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  host::write_dimacs(file, "temporary file", challenge.view(), track_text);
  // The position is at the end after writing, and C requires a repositioning call before the same
  // stream is read.
  std::rewind(file);
  // Asks for one byte more than expected, so a file that is too long shows as a mismatch instead
  // of being cut to the right length.
  std::string written(text.size() + 1, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(written, text);

  const host::DimacsInstance read = host::parse_dimacs(text, "generated");
  EXPECT_EQ(read.seed, counting_seed());
  EXPECT_EQ(read.track, track_text);
  EXPECT_EQ(read.formula.num_variables, 100000U);
  ASSERT_EQ(read.formula.num_clauses(), challenge.clauses.size());
  for (std::uint64_t i = 0; i < challenge.clauses.size(); ++i) {
    const auto clause = read.formula.clause(i);
    ASSERT_TRUE(std::equal(clause.begin(), clause.end(), challenge.clauses[i].begin(), challenge.clauses[i].end()))
        << "clause " << i;
  }
}

TEST(DimacsWriterTest, WriteFailureNamesTheFile) {
  // On Linux this device opens normally but fails writes with "no space left", so the error arises
  // during write_dimacs and not at fopen.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr) << "/dev/full is needed to provoke a write failure";
  const auto challenge = host::generate_challenge(counting_seed(), {1000, 4267});
  try {
    host::write_dimacs(full, "out.cnf", challenge.view(), std::nullopt);
    // Does not return from the test as FAIL() would, so the fclose below still runs.
    ADD_FAILURE() << "writing to /dev/full succeeded";
  } catch (const host::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write out.cnf"), std::string::npos) << error.what();
  }
  std::fclose(full);
}

}  // namespace
