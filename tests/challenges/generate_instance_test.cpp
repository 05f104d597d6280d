// generate_instance: clause counts, the variable range and size checks with
// their messages, the draw order, and that every block it takes is given back.
#include "challenges/satisfiability/generate_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/runtime/host_allocator.hpp"
#include "support/fault.hpp"

namespace {

using challenges::satisfiability::Track;

using SeedBytes = std::array<std::uint8_t, 32>;

constexpr const char* kEmptyRange = "its low bound is not below its high bound";
constexpr const char* kTooLarge = "the product of the non-zero dimension lengths overflows the signed size type";

SeedBytes counting_seed() {
  SeedBytes seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i);
  return seed;
}

std::vector<std::vector<std::int32_t>> clauses_of(const challenges::satisfiability::GeneratedChallenge& challenge) {
  std::vector<std::vector<std::int32_t>> clauses;
  for (const auto& clause : challenge.clauses) clauses.emplace_back(clause.begin(), clause.end());
  return clauses;
}

// The fault's message; fails the test when generation does not fault.
std::string fault_message(const SeedBytes& seed, const Track& track) {
  try {
    challenges::satisfiability::generate_instance(seed, track);
  } catch (const support::Fault& fault) {
    return fault.message();
  }
  ADD_FAILURE() << "generation did not fault for n=" << track.num_variables
                << " p=" << track.clauses_to_variables_permille;
  return {};
}

// Vectors README section 7: the low bytes of TC1's first 32 words.
TEST(GenerateInstanceTest, DerivedSeedOfZeroSeed) {
  const SeedBytes zero{};
  const auto derived = challenges::satisfiability::derive_instance_seed(zero);
  const SeedBytes expected = {0x9b, 0x07, 0x81, 0x5f, 0x04, 0x49, 0x7e, 0x2e, 0x05, 0xd2, 0x2c,
                              0xac, 0x3a, 0xa0, 0x61, 0x41, 0x0b, 0x20, 0x86, 0x8c, 0xc6, 0x19,
                              0x15, 0x4c, 0x42, 0xa1, 0xc6, 0x1b, 0xe9, 0x90, 0x27, 0x17};
  EXPECT_EQ(derived, expected);
}

struct CountCase {
  std::string name;
  std::uint64_t num_variables;
  std::uint32_t permille;
  std::uint64_t clauses;

  friend void PrintTo(const CountCase& entry, std::ostream* out) { *out << entry.name; }
};

class ClauseCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(ClauseCountTest, DoubleArithmeticWithSaturation) {
  const auto& entry = GetParam();
  EXPECT_EQ(challenges::satisfiability::clause_count(Track{entry.num_variables, entry.permille}), entry.clauses);
}

constexpr std::uint64_t kTwo53 = std::uint64_t{1} << 53;

INSTANTIATE_TEST_SUITE_P(
    Tracks, ClauseCountTest,
    testing::Values(CountCase{"Example", 100, 4267, 426}, CountCase{"ZeroPermille", 100, 0, 0},
                    CountCase{"ProductBelowThousand", 999, 1, 0}, CountCase{"ProductThousand", 1000, 1, 1},
                    CountCase{"ZeroVariables", 0, 4267, 0},
                    // 2^53 + 1 rounds to 2^53 (ties to even) before the product.
                    CountCase{"RoundedAbove2To53", kTwo53 + 1, 1000, kTwo53},
                    // 2^64 - 1 rounds to 2^64: a quotient of exactly 2^64 saturates.
                    CountCase{"QuotientExactly2To64Saturates", std::numeric_limits<std::uint64_t>::max(), 1000,
                              std::numeric_limits<std::uint64_t>::max()},
                    CountCase{"Saturates", std::numeric_limits<std::uint64_t>::max(),
                              std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint64_t>::max()}),
    [](const auto& info) { return info.param.name; });

TEST(GenerateInstanceTest, ExampleTrackGivesThreeLiteralClausesInRange) {
  const SeedBytes seed = counting_seed();
  const auto challenge = challenges::satisfiability::generate_instance(seed, Track{100, 4267});
  EXPECT_EQ(challenge.num_variables, 100U);
  EXPECT_EQ(challenge.seed, seed);
  ASSERT_EQ(challenge.clauses.size(), 426U);
  EXPECT_EQ(challenge.clauses.capacity(), 426U);
  for (const auto& clause : challenge.clauses) {
    ASSERT_EQ(clause.size(), 3U);
    EXPECT_EQ(clause.capacity(), 3U);
    for (const std::int32_t literal : clause) {
      EXPECT_NE(literal, 0);
      EXPECT_LE(literal < 0 ? -literal : literal, 100);
    }
  }
  const Challenge view = challenge.view();
  EXPECT_EQ(view.clauses.length, 426U);
  EXPECT_EQ(view.clauses.data, challenge.clauses.data());
  EXPECT_EQ(view.num_variables, 100U);
  EXPECT_EQ(SeedBytes(std::to_array(view.seed)), seed);
}

TEST(GenerateInstanceTest, NoClausesWhenProductBelowThousand) {
  for (const Track track : {Track{100, 0}, Track{999, 1}, Track{1, 999}}) {
    const auto challenge = challenges::satisfiability::generate_instance(counting_seed(), track);
    EXPECT_TRUE(challenge.clauses.empty());
    EXPECT_EQ(challenge.num_variables, track.num_variables);
    const Challenge view = challenge.view();
    EXPECT_EQ(view.clauses.capacity, 0U);
    EXPECT_EQ(view.clauses.data, reinterpret_cast<void*>(alignof(::OwnedList)));
  }
}

TEST(GenerateInstanceTest, OneVariableGivesOnlyPlusAndMinusOne) {
  const auto challenge = challenges::satisfiability::generate_instance(counting_seed(), Track{1, 300000});
  ASSERT_EQ(challenge.clauses.size(), 300U);
  int positive = 0;
  for (const auto& clause : challenge.clauses) {
    for (const std::int32_t literal : clause) {
      ASSERT_TRUE(literal == 1 || literal == -1) << literal;
      positive += literal == 1;
    }
  }
  // Both signs occur: the sign stream is live even when the range has one value.
  EXPECT_GT(positive, 0);
  EXPECT_LT(positive, 900);
}

struct RangeCase {
  std::string name;
  std::uint64_t num_variables;
  bool accepted;

  friend void PrintTo(const RangeCase& entry, std::ostream* out) { *out << entry.name; }
};

class VariableRangeTest : public testing::TestWithParam<RangeCase> {};

// p = 0 keeps the accepted cases free of clauses; the range check runs anyway.
TEST_P(VariableRangeTest, LowThirtyTwoBitsReadAsSignedDecide) {
  const auto& entry = GetParam();
  const Track track{entry.num_variables, 0};
  if (entry.accepted) {
    const auto challenge = challenges::satisfiability::generate_instance(counting_seed(), track);
    EXPECT_EQ(challenge.num_variables, entry.num_variables);
    EXPECT_TRUE(challenge.clauses.empty());
  } else {
    EXPECT_NE(fault_message(counting_seed(), track).find(kEmptyRange), std::string::npos);
  }
}

constexpr std::uint64_t kTwo31 = std::uint64_t{1} << 31;
constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Boundaries, VariableRangeTest,
    testing::Values(RangeCase{"Zero", 0, false}, RangeCase{"One", 1, true}, RangeCase{"LargestCount", kTwo31 - 2, true},
                    RangeCase{"WrapsToMinimum", kTwo31 - 1, false}, RangeCase{"NegativeLowBits", kTwo31, false},
                    RangeCase{"AllOnesLowBits", kTwo32 - 1, false}, RangeCase{"ZeroLowBits", kTwo32, false},
                    RangeCase{"WideWithSmallLowBits", kTwo32 + 5, true},
                    RangeCase{"MaximumValue", std::numeric_limits<std::uint64_t>::max(), false}),
    [](const auto& info) { return info.param.name; });

// Variables come from the low 32 bits; the clause count and num_variables
// from the full value.
TEST(GenerateInstanceTest, WideTrackDrawsFromLowBitsAndCountsFromFullValue) {
  const Track track{kTwo32 + 3, 1};
  const auto drawn = challenges::satisfiability::draw_literals(counting_seed(), track);
  EXPECT_EQ(drawn.num_clauses, (kTwo32 + 3) / 1000);
  ASSERT_EQ(drawn.variables.size(), 3 * drawn.num_clauses);
  bool seen[4] = {};
  for (const std::int32_t variable : drawn.variables) {
    ASSERT_TRUE(variable >= 1 && variable <= 3) << variable;
    seen[variable] = true;
  }
  EXPECT_TRUE(seen[1] && seen[2] && seen[3]);
}

// The range check comes first, then the size check at 3 * max(m, 1) < 2^63.
// m is a double result, so the boundary is the largest double m below
// (2^63 - 1) / 3 (passes the check, then the allocator's own size check
// refuses the buffer) and the next double (fails the check).
TEST(GenerateInstanceTest, SizeCheckBoundaryAndOrder) {
  const Track just_fits{1024819115206086208ULL, 3000};
  const Track too_large{1024819115206086209ULL, 3000};
  ASSERT_EQ(challenges::satisfiability::clause_count(just_fits), 3074457345618258432ULL);
  ASSERT_EQ(challenges::satisfiability::clause_count(too_large), 3074457345618258944ULL);

  const std::string fits_message = fault_message(counting_seed(), just_fits);
  EXPECT_EQ(fits_message.find(kTooLarge), std::string::npos) << fits_message;
  EXPECT_NE(fault_message(counting_seed(), too_large).find(kTooLarge), std::string::npos);
  // A quotient of 2^64 or more saturates, and fails the same way.
  const Track saturated{(std::uint64_t{1} << 63) + 7, std::numeric_limits<std::uint32_t>::max()};
  ASSERT_EQ(challenges::satisfiability::clause_count(saturated), std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(fault_message(counting_seed(), saturated).find(kTooLarge), std::string::npos);
  // Range before size: n = 0 with a huge permille is an empty-range fault.
  EXPECT_NE(fault_message(counting_seed(), Track{0, std::numeric_limits<std::uint32_t>::max()}).find(kEmptyRange),
            std::string::npos);
  EXPECT_NE(fault_message(counting_seed(), Track{kTwo32, std::numeric_limits<std::uint32_t>::max()}).find(kEmptyRange),
            std::string::npos);
}

TEST(GenerateInstanceTest, SameSeedAndTrackGiveEqualInstances) {
  const auto first = challenges::satisfiability::generate_instance(counting_seed(), Track{500, 4267});
  const auto second = challenges::satisfiability::generate_instance(counting_seed(), Track{500, 4267});
  EXPECT_EQ(clauses_of(first), clauses_of(second));
  SeedBytes other = counting_seed();
  other[31] ^= 1;
  EXPECT_NE(clauses_of(challenges::satisfiability::generate_instance(other, Track{500, 4267})), clauses_of(first));
}

// All variables are drawn before any sign, so a shorter clause list's
// variables are a prefix of a longer one's while its signs start elsewhere.
TEST(GenerateInstanceTest, VariablesArePrefixSignsAreNot) {
  const auto shorter = challenges::satisfiability::draw_literals(counting_seed(), Track{100, 2000});
  const auto longer = challenges::satisfiability::draw_literals(counting_seed(), Track{100, 4000});
  ASSERT_EQ(shorter.variables.size(), 600U);
  ASSERT_EQ(longer.variables.size(), 1200U);
  const std::vector<std::int32_t> short_vars(shorter.variables.begin(), shorter.variables.end());
  const std::vector<std::int32_t> long_prefix(longer.variables.begin(), longer.variables.begin() + 600);
  EXPECT_EQ(short_vars, long_prefix);
  const std::vector<std::int32_t> short_signs(shorter.signs.begin(), shorter.signs.end());
  const std::vector<std::int32_t> long_signs(longer.signs.begin(), longer.signs.begin() + 600);
  EXPECT_NE(short_signs, long_signs);

  // The literals are the products, clause by clause, in draw order.
  const auto challenge = challenges::satisfiability::generate_instance(counting_seed(), Track{100, 2000});
  for (std::uint64_t i = 0; i < 600; ++i) {
    ASSERT_EQ(challenge.clauses[i / 3][i % 3], shorter.variables[i] * shorter.signs[i]) << i;
  }
}

struct StreamCase {
  std::string name;
  Track track;
  int seeds;

  friend void PrintTo(const StreamCase& entry, std::ostream* out) { *out << entry.name; }
};

class StreamClausesTest : public testing::TestWithParam<StreamCase> {};

// The streamed clauses are the built list's, clause for clause, whatever the
// seed: both take their draws from InstanceDraw, and this holds them to it.
TEST_P(StreamClausesTest, StreamedClausesEqualTheBuiltList) {
  const StreamCase& entry = GetParam();
  for (int s = 0; s < entry.seeds; ++s) {
    SeedBytes seed = counting_seed();
    seed[0] = static_cast<std::uint8_t>(s);
    seed[31] = static_cast<std::uint8_t>(s * 37);
    if (s == 1) seed = SeedBytes{};
    const auto built = challenges::satisfiability::generate_instance(seed, entry.track);
    challenges::satisfiability::InstanceDraw draw = challenges::satisfiability::InstanceDraw::start(seed, entry.track);
    ASSERT_EQ(draw.num_clauses(), built.clauses.size());
    std::uint64_t index = 0;
    challenges::satisfiability::stream_clauses(draw, [&](std::span<const std::int32_t, 3> clause) {
      ASSERT_LT(index, built.clauses.size());
      const auto& expected = built.clauses[index];
      ASSERT_TRUE(std::equal(clause.begin(), clause.end(), expected.begin(), expected.end()))
          << "seed " << s << ", clause " << index;
      ++index;
    });
    EXPECT_EQ(index, built.clauses.size()) << "seed " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, StreamClausesTest,
                         testing::Values(StreamCase{"Threshold", Track{100, 4267}, 64},
                                         StreamCase{"LargeRatio", Track{7, 100000}, 16},
                                         StreamCase{"OneVariable", Track{1, 5000}, 16},
                                         StreamCase{"NoClauses", Track{20, 0}, 4},
                                         StreamCase{"BelowOneClause", Track{3, 300}, 4},
                                         StreamCase{"WideTrack", Track{(std::uint64_t{1} << 32) + 5, 1}, 1},
                                         StreamCase{"LargestCount", Track{(std::uint64_t{1} << 31) - 2, 1}, 1}),
                         [](const auto& info) { return info.param.name; });

// A track that cannot be generated fails in start(), before any clause.
TEST(StreamClausesFailureTest, ChecksFailBeforeTheFirstClause) {
  for (const Track& track : {Track{0, 4267}, Track{(std::uint64_t{1} << 31) - 1, 0},
                             Track{(std::uint64_t{1} << 63) + 7, std::numeric_limits<std::uint32_t>::max()}}) {
    EXPECT_THROW(challenges::satisfiability::InstanceDraw::start(counting_seed(), track), support::Fault)
        << track.num_variables;
  }
}

class GeneratorMemoryTest : public testing::Test {
 protected:
  void TearDown() override {
    host::set_memory_limit(std::nullopt);
    host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
  }
};

// One block for the clause records and one per clause stay live; the
// temporaries are gone; destruction returns everything.
TEST_F(GeneratorMemoryTest, EveryBlockIsReleased) {
  const auto before = host::ledger_snapshot();
  {
    const auto challenge = challenges::satisfiability::generate_instance(counting_seed(), Track{1000, 4267});
    const auto during = host::ledger_snapshot();
    EXPECT_EQ(during.live_blocks - before.live_blocks, 4267U + 1);
    EXPECT_EQ(during.live_bytes - before.live_bytes, 4267U * 24 + 4267U * 12);
  }
  const auto after = host::ledger_snapshot();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.violations, before.violations);
}

// A refusal while the clause lists are being built unwinds through the
// generator, which gives back the temporaries and the clauses built so far.
TEST_F(GeneratorMemoryTest, RefusalMidwayReleasesEverything) {
  const auto before = host::ledger_snapshot();
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  host::set_memory_limit(before.live_bytes + 200000);
  EXPECT_THROW(challenges::satisfiability::generate_instance(counting_seed(), Track{1000, 4267}),
               host::AllocationRefused);
  host::set_memory_limit(std::nullopt);
  const auto after = host::ledger_snapshot();
  EXPECT_GT(after.allocations - before.allocations, 1000U);  // it failed midway through the clauses
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_EQ(after.violations, before.violations);
}

}  // namespace
