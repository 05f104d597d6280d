// The solver's uniform choice of an index, drawn from its ChaCha12Stream.
#pragma once

#include <bit>
#include <cstdint>

#include "random_streams/chacha12_stream.hpp"

namespace algorithms::satisfiability::brenmar {

// A uniform index below k (k >= 1) by multiply-and-reject on 32-bit values.
// The accepted zone is r shifted up to the top bit, minus one: for a power of
// two (1 included) it is 2^31 - 1, so even k = 1 draws at least one value.
// This zone rejects more than the exact remainder zone would; it is the rule
// the run is defined by, and it is computed afresh on every call.
inline std::uint64_t uniform_index(random_streams::ChaCha12Stream& stream, std::uint64_t k) {
  const auto range = static_cast<std::uint32_t>(k);
  // Shifting in 64 bits keeps r = 0 (never met: no list is 2^32 long) defined.
  const auto zone = static_cast<std::uint32_t>((std::uint64_t{range} << std::countl_zero(range)) - 1);
  for (;;) {
    const std::uint64_t product = std::uint64_t{stream.next32()} * range;
    if (static_cast<std::uint32_t>(product) <= zone) return product >> 32;
  }
}

}  // namespace algorithms::satisfiability::brenmar
