// The hashing keys of the algorithms library against known answers worked
// out apart from this code: the fixed words are hexadecimal digits 65 to 128
// of pi's fractional part (computed from Machin's formula), and key i is seed
// bytes 8i .. 8i + 7 read big-endian, exclusive-or fixed word i.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "algorithms/seeded_hasher.hpp"

namespace {

struct KnownKeys {
  std::string name;
  std::array<std::uint8_t, 32> seed;
  algorithms::HashingKeys keys;

  friend void PrintTo(const KnownKeys& entry, std::ostream* out) { *out << entry.name; }
};

std::array<std::uint8_t, 32> bytes_from(std::uint8_t first, int step) {
  std::array<std::uint8_t, 32> seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(first + step * i);
  return seed;
}

class SeededHasher : public testing::TestWithParam<KnownKeys> {};

TEST_P(SeededHasher, GivesTheKnownKeys) {
  std::uint8_t seed[32];
  for (int i = 0; i < 32; ++i) seed[i] = GetParam().seed[i];
  EXPECT_EQ(algorithms::seeded_hasher(seed), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, SeededHasher,
    testing::Values(
        // pi = 3.243F6A88 85A308D3 ... ; the zero seed gives its words 5 to 8.
        KnownKeys{"ZeroSeed",
                  {},
                  {0x452821E638D01377ull, 0xBE5466CF34E90C6Cull, 0xC0AC29B7C97C50DDull, 0x3F84D5B5B5470917ull}},
        // Bytes 01 02 ... 20: every byte distinct, so a byte out of place shows.
        KnownKeys{"CountingSeed",
                  bytes_from(0x01, 1),
                  {0x442A22E23DD6147Full, 0xB75E6DC339E7037Cull, 0xD1BE3AA3DC6A47C5ull, 0x269ECEA9A8591637ull}},
        // Bytes FF FE ... E0: the top bit of every byte set.
        KnownKeys{"DescendingSeed",
                  bytes_from(0xFF, -1),
                  {0xBAD6DC1AC32AEA8Full, 0x49A2933BC71BFD9Cull, 0x2F42C45B2296B935ull, 0xD862305156A5E8F7ull}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
