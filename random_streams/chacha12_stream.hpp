// ChaCha12Stream: a buffered stream of 32-bit words from the ChaCha block
// function with 12 rounds, in the layout with a 64-bit block counter (words
// 12 and 13) and a 64-bit stream id (words 14 and 15).
//
// One refill computes four consecutive blocks into a 64-word buffer; word
// 16 * i + j of the buffer is word j of the block with counter c + i.  The
// readers are inline because the solver draws from them in its innermost
// loop; only the refill, which runs once per 64 words, is out of line.
//
// Buffer rules (they fix which words a mixed sequence of next32 and next64
// calls returns):
//  - next32 reads the word at the index, refilling first when the buffer is
//    used up (index 64);
//  - next64 is low word first; at index 63 it joins the last word of the old
//    buffer with word 0 of the new one and leaves the index at 1; at index 64
//    it takes words 0 and 1 of a new buffer.
#pragma once

#include <cstdint>
#include <span>

namespace random_streams {

inline constexpr std::uint32_t kChaChaBlockWords = 16;
inline constexpr std::uint32_t kChaChaBlocksPerRefill = 4;
inline constexpr std::uint32_t kChaChaBufferWords = kChaChaBlockWords * kChaChaBlocksPerRefill;

// Computes the four 12-round blocks with counters counter .. counter + 3
// (64-bit addition, so the low word carries into the high word) into `out`,
// block i at words 16 * i .. 16 * i + 15.
void chacha12_four_blocks(const std::uint32_t (&key)[8], std::uint64_t counter, std::uint64_t stream_id,
                          std::uint32_t (&out)[kChaChaBufferWords]);

class ChaCha12Stream {
 public:
  // Key word k is seed bytes 4k .. 4k + 3, little-endian; block counter 0.
  static ChaCha12Stream from_bytes(const std::uint8_t (&seed)[32]) {
    return from_bytes_at(std::span<const std::uint8_t, 32>(seed), 0);
  }
  static ChaCha12Stream from_bytes(std::span<const std::uint8_t, 32> seed) { return from_bytes_at(seed, 0); }
  // As from_bytes, with the first refill at `block_counter` (a stream that
  // has already served block_counter / 4 refills).
  static ChaCha12Stream from_bytes_at(std::span<const std::uint8_t, 32> seed, std::uint64_t block_counter);
  // Key word k is the (k + 1)-th output of the PCG32 expansion of `value`.
  static ChaCha12Stream from_value(std::uint64_t value);

  std::uint32_t next32() {
    if (index_ == kChaChaBufferWords) {
      refill();
      index_ = 0;
    }
    return buffer_[index_++];
  }

  std::uint64_t next64() {
    std::uint32_t low;
    std::uint32_t high;
    if (index_ < kChaChaBufferWords - 1) {
      low = buffer_[index_];
      high = buffer_[index_ + 1];
      index_ += 2;
    } else if (index_ == kChaChaBufferWords - 1) {
      low = buffer_[kChaChaBufferWords - 1];
      refill();
      high = buffer_[0];
      index_ = 1;
    } else {
      refill();
      low = buffer_[0];
      high = buffer_[1];
      index_ = 2;
    }
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }

  // The counter of the next block a refill computes.
  std::uint64_t block_counter() const { return block_counter_; }
  // The position of the next unread buffer word; 64 when the buffer is used up.
  std::uint32_t index() const { return index_; }

 private:
  ChaCha12Stream() = default;

  void refill();

  std::uint32_t key_[8] = {};
  std::uint64_t block_counter_ = 0;
  std::uint64_t stream_id_ = 0;
  std::uint32_t index_ = kChaChaBufferWords;
  std::uint32_t buffer_[kChaChaBufferWords] = {};
};

}  // namespace random_streams
