#include "algorithms/seeded_hasher.hpp"

namespace algorithms {
namespace {

// Hexadecimal digits of pi's fractional part: fixed words nobody chose.
constexpr HashingKeys kFixedWords = {0x452821E638D01377ull, 0xBE5466CF34E90C6Cull, 0xC0AC29B7C97C50DDull,
                                     0x3F84D5B5B5470917ull};

}  // namespace

HashingKeys seeded_hasher(const std::uint8_t (&seed)[32]) {
  HashingKeys keys{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t value = 0;
    for (int b = 0; b < 8; ++b) value = value << 8 | seed[8 * i + b];
    keys[i] = value ^ kFixedWords[i];
  }
  return keys;
}

}  // namespace algorithms
