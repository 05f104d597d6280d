// Hashing keys derived from a challenge seed, for algorithms that want a
// hash map whose hashing is a function of the challenge rather than of the
// operating system's random source (so that their metered runs repeat).
// The brenmar solver keeps its unsatisfied set in an array and needs none;
// nothing in the module calls this.
#pragma once

#include <array>
#include <cstdint>

namespace algorithms {

using HashingKeys = std::array<std::uint64_t, 4>;

// Key i is seed bytes 8i .. 8i + 7 read as a big-endian 64-bit value,
// exclusive-or the i-th of four fixed words.
HashingKeys seeded_hasher(const std::uint8_t (&seed)[32]);

}  // namespace algorithms
