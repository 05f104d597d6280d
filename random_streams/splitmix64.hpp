// SplitMix64: expands one 64-bit value into a sequence of well-mixed 64-bit
// words; used to seed a Xoshiro256Stream from a single value.
#pragma once

#include <cstdint>

namespace random_streams {

class SplitMix64 {
 public:
  constexpr explicit SplitMix64(std::uint64_t value) : state_(value) {}

  constexpr std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace random_streams
