// The hashing keys of the algorithms library: big-endian seed words mixed
// with the fixed words.
#include <gtest/gtest.h>

#include "algorithms/seeded_hasher.hpp"

namespace {

TEST(SeededHasher, ZeroSeedGivesTheFixedWords) {
  const std::uint8_t seed[32] = {};
  EXPECT_EQ(algorithms::seeded_hasher(seed),
            (algorithms::HashingKeys{0x452821E638D01377ull, 0xBE5466CF34E90C6Cull, 0xC0AC29B7C97C50DDull,
                                     0x3F84D5B5B5470917ull}));
}

TEST(SeededHasher, ReadsEachWordBigEndian) {
  std::uint8_t seed[32] = {};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
  const algorithms::HashingKeys keys = algorithms::seeded_hasher(seed);
  EXPECT_EQ(keys[0], 0x0102030405060708ull ^ 0x452821E638D01377ull);
  EXPECT_EQ(keys[3], 0x191A1B1C1D1E1F20ull ^ 0x3F84D5B5B5470917ull);
}

}  // namespace
