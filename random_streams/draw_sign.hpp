// draw_sign: a literal's sign from the top bit of one 64-bit step.
#pragma once

#include <cstdint>

namespace random_streams {

// +1 when bit 63 of one next64 step is set, -1 when it is clear.
template <class Stream>
std::int32_t draw_sign(Stream& stream) {
  return (stream.next64() >> 63) != 0 ? 1 : -1;
}

}  // namespace random_streams
