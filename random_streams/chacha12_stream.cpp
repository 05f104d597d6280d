#include "random_streams/chacha12_stream.hpp"

#include "random_streams/pcg32.hpp"

namespace random_streams {
namespace {

// Four lanes, one per block of a refill.  Generic vector types lower to SSE
// or NEON registers as the target offers, without target-specific code.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

constexpr std::uint32_t kConstants[4] = {0x61707865U, 0x3320646eU, 0x79622d32U, 0x6b206574U};
// One loop pass is a column round and a diagonal round, so 6 passes give the 12 rounds.
constexpr int kDoubleRounds = 6;

// Eight 16-bit halves: a rotation by 16 swaps the halves of every word.
using Halves = std::uint16_t __attribute__((vector_size(16)));

template <int Bits>
inline Lanes rotate_left(Lanes value) {
  if constexpr (Bits == 16) {
    // A half swap is one shuffle (pshuflw/pshufhw, rev32) where shift-or
    // costs three instructions; measured 200 -> 160 ns per refill on x86-64.
    const auto halves = reinterpret_cast<Halves>(value);
    return reinterpret_cast<Lanes>(__builtin_shufflevector(halves, halves, 1, 0, 3, 2, 5, 4, 7, 6));
  } else {
    // Bits must lie in 1 .. 31, since a shift by 32 is undefined.
    return (value << Bits) | (value >> (32 - Bits));
  }
}

inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  d = rotate_left<16>(d ^ a);
  c += d;
  b = rotate_left<12>(b ^ c);
  a += b;
  d = rotate_left<8>(d ^ a);
  c += d;
  b = rotate_left<7>(b ^ c);
}

inline Lanes splat(std::uint32_t word) { return Lanes{word, word, word, word}; }

}  // namespace

void chacha12_four_blocks(const std::uint32_t (&key)[8], std::uint64_t counter, std::uint64_t stream_id,
                          std::uint32_t (&out)[kChaChaBufferWords]) {
  Lanes input[kChaChaBlockWords];
  for (int j = 0; j < 4; ++j) input[j] = splat(kConstants[j]);
  for (int j = 0; j < 8; ++j) input[4 + j] = splat(key[j]);
  const std::uint64_t counters[4] = {counter, counter + 1, counter + 2, counter + 3};
  for (int i = 0; i < 4; ++i) {
    input[12][i] = static_cast<std::uint32_t>(counters[i]);
    input[13][i] = static_cast<std::uint32_t>(counters[i] >> 32);
  }
  input[14] = splat(static_cast<std::uint32_t>(stream_id));
  input[15] = splat(static_cast<std::uint32_t>(stream_id >> 32));

  Lanes x[kChaChaBlockWords];
  for (std::uint32_t j = 0; j < kChaChaBlockWords; ++j) x[j] = input[j];
  for (int round = 0; round < kDoubleRounds; ++round) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  // Lane i of x[j] is word j of block i: each group of four words is
  // transposed so that every block's four words leave in one store.  Stored
  // word by word, the output took about 430 of a refill's 1,140 instructions
  // after optimisation (the sums went through memory); this way about 45.
  for (std::uint32_t j = 0; j < kChaChaBlockWords; j += 4) {
    const Lanes a = x[j] + input[j];
    const Lanes b = x[j + 1] + input[j + 1];
    const Lanes c = x[j + 2] + input[j + 2];
    const Lanes d = x[j + 3] + input[j + 3];
    const Lanes ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Lanes ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Lanes cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lanes cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const Lanes blocks[kChaChaBlocksPerRefill] = {
        __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5), __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7),
        __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5), __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7)};
    for (std::uint32_t i = 0; i < kChaChaBlocksPerRefill; ++i) {
      __builtin_memcpy(&out[kChaChaBlockWords * i + j], &blocks[i], sizeof(Lanes));
    }
  }
}

ChaCha12Stream ChaCha12Stream::from_bytes_at(std::span<const std::uint8_t, 32> seed, std::uint64_t block_counter) {
  ChaCha12Stream stream;
  for (int k = 0; k < 8; ++k) {
    stream.key_[k] = static_cast<std::uint32_t>(seed[4 * k]) | (static_cast<std::uint32_t>(seed[4 * k + 1]) << 8) |
                     (static_cast<std::uint32_t>(seed[4 * k + 2]) << 16) |
                     (static_cast<std::uint32_t>(seed[4 * k + 3]) << 24);
  }
  stream.block_counter_ = block_counter;
  return stream;
}

ChaCha12Stream ChaCha12Stream::from_value(std::uint64_t value) {
  ChaCha12Stream stream;
  Pcg32Expansion expansion(value);
  for (auto& word : stream.key_) word = expansion.next();
  return stream;
}

void ChaCha12Stream::refill() {
  chacha12_four_blocks(key_, block_counter_, stream_id_, buffer_);
  // Keeps refills contiguous: after blocks 0 .. 3 the next one starts at 4.
  block_counter_ += kChaChaBlocksPerRefill;
}

}  // namespace random_streams
