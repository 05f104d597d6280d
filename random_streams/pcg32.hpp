// PCG32 (XSH-RR output function on a 64-bit LCG), used to expand a single
// 64-bit value into the eight key words of a ChaCha12Stream.  The expansion
// advances the state before every output, so output k comes from the state
// advanced k + 1 times.
#pragma once

#include <cstdint>

namespace random_streams {

inline constexpr std::uint64_t kPcg32Multiplier = 6364136223846793005ULL;
inline constexpr std::uint64_t kPcg32ExpansionIncrement = 11634580027462260723ULL;

// The XSH-RR output function applied to one state.
constexpr std::uint32_t pcg32_output(std::uint64_t state) {
  const auto value = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
  const auto rotation = static_cast<unsigned>(state >> 59);
  return (value >> rotation) | (value << ((32U - rotation) & 31U));
}

// Advance-then-output generator.  The increment is a parameter only so that
// the output function and multiplier can be checked against generators that
// use another increment; the module always uses kPcg32ExpansionIncrement.
class Pcg32Expansion {
 public:
  constexpr explicit Pcg32Expansion(std::uint64_t state, std::uint64_t increment = kPcg32ExpansionIncrement)
      : state_(state), increment_(increment) {}

  constexpr std::uint32_t next() {
    state_ = state_ * kPcg32Multiplier + increment_;
    return pcg32_output(state_);
  }

 private:
  std::uint64_t state_;
  std::uint64_t increment_;
};

}  // namespace random_streams
