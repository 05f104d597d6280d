// Xoshiro256Stream and its seed expansions (SplitMix64 here, PCG32 for
// ChaCha12Stream::from_value).  Expected values from the shared vectors
// README, sections 3 to 6; each comment names the section.
#include "random_streams/xoshiro256_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "random_streams/pcg32.hpp"
#include "random_streams/splitmix64.hpp"

namespace {

using random_streams::Xoshiro256Stream;

// Section 4.
TEST(SplitMix64Test, Seed1234567) {
  random_streams::SplitMix64 mix(1234567);
  for (const std::uint64_t expected : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                       4593380528125082431ULL, 16408922859458223821ULL}) {
    EXPECT_EQ(mix.next(), expected);
  }
}

// Section 3: a generator with increment (54 << 1) | 1 started at state
// (inc + 42) * N + inc outputs before it advances; ours advances first, so it
// starts one step earlier, at inc + 42.
TEST(Pcg32Test, OutputFunctionAndMultiplierMatchPublishedSequence) {
  constexpr std::uint64_t kIncrement = (54ULL << 1) | 1;
  random_streams::Pcg32Expansion expansion(kIncrement + 42, kIncrement);
  for (const std::uint32_t expected : {2707161783U, 2068313097U, 3122475824U, 2211639955U, 3215226955U}) {
    EXPECT_EQ(expansion.next(), expected);
  }
}

// Section 5: from_value(0) is xoshiro seeded through SplitMix64 from 0; the
// all-zero seed maps to the same state.
TEST(Xoshiro256StreamTest, FromValueZeroAndAllZeroBytes) {
  const std::uint64_t expected[6] = {0x53175d61490b23dfULL, 0x61da6f3dc380d507ULL, 0x5c0fdf91ec9a7bfcULL,
                                     0x02eebf8c3bbe5e1aULL, 0x7eca04ebaf4a5eeaULL, 0x0543c37757f08d9aULL};
  const std::uint8_t zero[32] = {};
  Xoshiro256Stream from_value = Xoshiro256Stream::from_value(0);
  Xoshiro256Stream from_bytes = Xoshiro256Stream::from_bytes(zero);
  EXPECT_EQ(from_bytes.state(), from_value.state());
  for (const std::uint64_t value : expected) {
    EXPECT_EQ(from_value.next64(), value);
    EXPECT_EQ(from_bytes.next64(), value);
  }
}

// Section 6: single-bit states, state word k from seed bytes 8k .. 8k + 7.
struct SingleBitCase {
  std::string name;
  int word;
  std::array<std::uint64_t, 10> outputs;

  friend void PrintTo(const SingleBitCase& entry, std::ostream* out) { *out << entry.name; }
};

class XoshiroSingleBitTest : public testing::TestWithParam<SingleBitCase> {};

TEST_P(XoshiroSingleBitTest, FromBytesMatchesReferenceOutputs) {
  const auto& entry = GetParam();
  std::array<std::uint8_t, 32> seed{};
  seed[8 * entry.word] = 1;
  Xoshiro256Stream stream = Xoshiro256Stream::from_bytes(seed);
  for (const std::uint64_t expected : entry.outputs) EXPECT_EQ(stream.next64(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, XoshiroSingleBitTest,
    testing::Values(SingleBitCase{"S3",
                                  3,
                                  {8388608ULL, 8388625ULL, 598134333898769ULL, 598135466360864ULL, 598135474751649ULL,
                                   76597479698729120ULL, 77687241817720960ULL, 288944398436548757ULL,
                                   9949754095565588625ULL, 10126548574112187541ULL}},
                    SingleBitCase{"S2",
                                  2,
                                  {0ULL, 0ULL, 8388625ULL, 598134333898769ULL, 599234988605457ULL,
                                   4612813018988939412ULL, 4833076276424214677ULL, 4832513472709955604ULL,
                                   6023715573075988005ULL, 15695268527528627910ULL}},
                    SingleBitCase{"S1",
                                  1,
                                  {0ULL, 8388625ULL, 598134325510176ULL, 1127000561549312ULL, 4612284154912966821ULL,
                                   221389157342121993ULL, 144960311299442817ULL, 1191202377929346609ULL,
                                   10184963913268892835ULL, 186013507138630197ULL}},
                    SingleBitCase{"S0",
                                  0,
                                  {8388609ULL, 8388609ULL, 16ULL, 598134333898785ULL, 1127000561549328ULL,
                                   4611686020579068036ULL, 221390257996828697ULL, 4756646327583539205ULL,
                                   1412592633778687530ULL, 14652252573072364710ULL}}),
    [](const auto& info) { return info.param.name; });

// next32 spends a whole step and keeps its high half.
TEST(Xoshiro256StreamTest, Next32IsHighHalfOfOneStep) {
  Xoshiro256Stream words = Xoshiro256Stream::from_value(99);
  Xoshiro256Stream steps = Xoshiro256Stream::from_value(99);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(words.next32(), static_cast<std::uint32_t>(steps.next64() >> 32)) << i;
}

}  // namespace
