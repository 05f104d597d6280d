// Xoshiro256Stream: the xoshiro256++ generator, unbuffered; the generator's
// instance stream.  Its state is never all zero: both seeding operations map
// an all-zero state to the state that from_value(0) gives.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "random_streams/splitmix64.hpp"

namespace random_streams {

class Xoshiro256Stream {
 public:
  using State = std::array<std::uint64_t, 4>;

  // s_k is seed bytes 8k .. 8k + 7, little-endian.
  static Xoshiro256Stream from_bytes(std::span<const std::uint8_t, 32> seed) {
    State state{};
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(seed[8 * k + b]) << (8 * b);
      state[k] = word;
    }
    return from_state(state);
  }
  static Xoshiro256Stream from_bytes(const std::uint8_t (&seed)[32]) {
    return from_bytes(std::span<const std::uint8_t, 32>(seed));
  }

  // s0 .. s3 are four successive SplitMix64 outputs started from `value`.
  static Xoshiro256Stream from_value(std::uint64_t value) {
    SplitMix64 expansion(value);
    State state{};
    for (auto& word : state) word = expansion.next();
    return from_state(state);
  }

  // One xoshiro256++ step.
  std::uint64_t next64() {
    const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
  }

  // The high half of one whole step; the low half is discarded.
  std::uint32_t next32() { return static_cast<std::uint32_t>(next64() >> 32); }

  const State& state() const { return s_; }

 private:
  explicit Xoshiro256Stream(const State& state) : s_(state) {}

  static Xoshiro256Stream from_state(const State& state) {
    if ((state[0] | state[1] | state[2] | state[3]) == 0) return from_value(0);
    return Xoshiro256Stream(state);
  }

  State s_;
};

}  // namespace random_streams
