// ChaCha12Stream: the published block vectors first, then the buffer rules
// that no public vector covers, checked against the scalar reference block.
#include "random_streams/chacha12_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "random_streams/pcg32.hpp"
#include "tests/random_streams/known_answers.hpp"

namespace {

using known_answers::reference_block;
using random_streams::ChaCha12Stream;

using Seed = std::array<std::uint8_t, 32>;

Seed seed_of(const std::vector<std::uint8_t>& bytes) {
  Seed seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

void key_words(const Seed& seed, std::uint32_t (&key)[8]) {
  const std::vector<std::uint32_t> words = known_answers::le_words({seed.begin(), seed.end()});
  for (int k = 0; k < 8; ++k) key[k] = words[k];
}

// A seed with every byte different, so a misplaced key byte shows.
Seed counting_seed() {
  Seed seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(0x11 * i + 7);
  return seed;
}

class ChaChaVectorTest : public testing::TestWithParam<known_answers::ChaChaCase> {};

// The four-block function with the case's stream id, all twelve-round cases.
TEST_P(ChaChaVectorTest, FourBlocksMatchPublishedKeystream) {
  const auto& entry = GetParam();
  std::uint32_t key[8];
  key_words(seed_of(entry.key), key);
  std::uint32_t out[random_streams::kChaChaBufferWords];
  random_streams::chacha12_four_blocks(key, 0, entry.stream_id, out);
  const auto& blocks = entry.blocks_by_rounds.at(12);
  for (int b = 0; b < 2; ++b) {
    ASSERT_EQ(blocks[b].size(), 16U);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(out[16 * b + j], blocks[b][j]) << "block " << b << " word " << j;
  }
}

// The scalar reference reproduces every published block, every round count.
TEST_P(ChaChaVectorTest, ReferenceBlockMatchesPublishedKeystream) {
  const auto& entry = GetParam();
  std::uint32_t key[8];
  key_words(seed_of(entry.key), key);
  for (const auto& [rounds, blocks] : entry.blocks_by_rounds) {
    for (int b = 0; b < 2; ++b) {
      const auto words = reference_block(key, static_cast<std::uint64_t>(b), entry.stream_id, rounds);
      EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()), blocks[b]) << rounds << " rounds, block " << b;
    }
  }
}

// Vectors section 2 (RFC 8439, 20 rounds): the one public block whose word 13,
// the counter's high half, is non-zero; it pins where the reference puts the
// 64-bit counter and stream id.
TEST(ChaChaReferenceTest, CounterHighWordAndStreamIdPlacement) {
  std::uint32_t key[8];
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  key_words(seed_of(bytes), key);
  const auto words = reference_block(key, 0x0900000000000001ULL, 0x000000004a000000ULL, 20);
  const std::array<std::uint32_t, 16> expected = {
      0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
      0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9, 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(words, expected);
}

INSTANTIATE_TEST_SUITE_P(Draft, ChaChaVectorTest, testing::ValuesIn(known_answers::chacha_cases()),
                         [](const auto& info) { return info.param.name; });

// Through the stream: stream id 0, so only the zero-IV cases apply.
TEST(ChaCha12StreamTest, FromBytesServesBlocksZeroAndOneInOrder) {
  for (const auto& entry : known_answers::chacha_cases()) {
    if (entry.stream_id != 0) continue;
    const Seed seed = seed_of(entry.key);
    ChaCha12Stream stream = ChaCha12Stream::from_bytes(seed);
    const auto& blocks = entry.blocks_by_rounds.at(12);
    for (int b = 0; b < 2; ++b) {
      for (int j = 0; j < 16; ++j) EXPECT_EQ(stream.next32(), blocks[b][j]) << entry.name;
    }
  }
}

TEST(ChaCha12StreamTest, ZeroSeedFirstWordsAndFirstNext64) {
  const std::uint8_t zero[32] = {};
  ChaCha12Stream stream = ChaCha12Stream::from_bytes(zero);
  const std::uint32_t expected[8] = {0x6a9af49b, 0x53f95507, 0x12ce1f81, 0xd583265f,
                                     0xbbc32904, 0x1474e049, 0xa589007e, 0x5f15ae2e};
  for (const std::uint32_t word : expected) EXPECT_EQ(stream.next32(), word);
  EXPECT_EQ(ChaCha12Stream::from_bytes(zero).next64(), 0x53f955076a9af49bULL);
}

// The buffer rules, against the reference: word w of the stream is word
// w % 16 of the block with counter w / 16.
class ChaChaBufferTest : public testing::Test {
 protected:
  void SetUp() override { key_words(seed_, key_); }

  std::uint32_t word(std::uint64_t counter, int j) const { return reference_block(key_, counter, 0, 12)[j]; }
  ChaCha12Stream fresh() const { return ChaCha12Stream::from_bytes(seed_); }

  Seed seed_ = counting_seed();
  std::uint32_t key_[8] = {};
};

TEST_F(ChaChaBufferTest, NewStreamIsUsedUpAndFirstReadFillsFourBlocks) {
  ChaCha12Stream stream = fresh();
  EXPECT_EQ(stream.index(), 64U);
  EXPECT_EQ(stream.block_counter(), 0U);
  EXPECT_EQ(stream.next32(), word(0, 0));
  EXPECT_EQ(stream.index(), 1U);
  EXPECT_EQ(stream.block_counter(), 4U);
}

TEST_F(ChaChaBufferTest, SixtyFifthNext32IsWordZeroOfBlockFour) {
  ChaCha12Stream stream = fresh();
  for (int w = 0; w < 64; ++w) ASSERT_EQ(stream.next32(), word(w / 16, w % 16)) << w;
  EXPECT_EQ(stream.next32(), word(4, 0));
  EXPECT_EQ(stream.block_counter(), 8U);
}

TEST_F(ChaChaBufferTest, Next64AtIndex63JoinsTwoBuffers) {
  ChaCha12Stream stream = fresh();
  for (int w = 0; w < 63; ++w) stream.next32();
  ASSERT_EQ(stream.index(), 63U);
  const std::uint64_t joined = stream.next64();
  EXPECT_EQ(static_cast<std::uint32_t>(joined), word(3, 15));
  EXPECT_EQ(static_cast<std::uint32_t>(joined >> 32), word(4, 0));
  EXPECT_EQ(stream.index(), 1U);
  EXPECT_EQ(stream.next32(), word(4, 1));
}

TEST_F(ChaChaBufferTest, Next64AtIndex64TakesWordsZeroAndOneOfNewBuffer) {
  ChaCha12Stream stream = fresh();
  for (int w = 0; w < 64; ++w) stream.next32();
  const std::uint64_t value = stream.next64();
  EXPECT_EQ(value, (static_cast<std::uint64_t>(word(4, 1)) << 32) | word(4, 0));
  EXPECT_EQ(stream.index(), 2U);
  EXPECT_EQ(stream.next32(), word(4, 2));
}

// Mixed reads walk the words in order, low half first, across refills.
TEST_F(ChaChaBufferTest, MixedReadsWalkTheWordsInOrder) {
  ChaCha12Stream stream = fresh();
  std::uint64_t w = 0;
  const auto expect_word = [&](std::uint32_t got) {
    EXPECT_EQ(got, word(w / 16, static_cast<int>(w % 16))) << "word " << w;
    ++w;
  };
  // An odd number of next32 calls shifts the next64 pairs across every boundary.
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < round % 3; ++i) expect_word(stream.next32());
    const std::uint64_t value = stream.next64();
    expect_word(static_cast<std::uint32_t>(value));
    expect_word(static_cast<std::uint32_t>(value >> 32));
  }
}

// A refill that spans 2^32 carries into word 13 lane by lane; the next one
// starts at word 13 = 1, word 12 = 0.
TEST_F(ChaChaBufferTest, BlockCounterCrossesTwoToThe32) {
  constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;
  for (const std::uint64_t start : {kTwo32 - 4, kTwo32 - 2}) {
    ChaCha12Stream stream = ChaCha12Stream::from_bytes_at(seed_, start);
    for (std::uint64_t w = 0; w < 128; ++w) {
      ASSERT_EQ(stream.next32(), word(start + w / 16, static_cast<int>(w % 16))) << "start " << start << " word " << w;
    }
    EXPECT_EQ(stream.block_counter(), start + 8);
  }
  // The counter wraps modulo 2^64.
  ChaCha12Stream wrapping = ChaCha12Stream::from_bytes_at(seed_, ~std::uint64_t{0} - 1);
  for (std::uint64_t w = 0; w < 64; ++w) {
    ASSERT_EQ(wrapping.next32(), word(~std::uint64_t{0} - 1 + w / 16, static_cast<int>(w % 16))) << w;
  }
  EXPECT_EQ(wrapping.block_counter(), 2U);
}

// from_value keys the stream with eight PCG32 outputs; the same bytes
// through from_bytes give the same stream.
TEST(ChaCha12StreamTest, FromValueEqualsFromBytesOfPcg32Outputs) {
  for (const std::uint64_t value : {0ULL, 1ULL, 0x0123456789abcdefULL, ~0ULL}) {
    random_streams::Pcg32Expansion expansion(value);
    Seed seed{};
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t output = expansion.next();
      for (int b = 0; b < 4; ++b) seed[4 * k + b] = static_cast<std::uint8_t>(output >> (8 * b));
    }
    ChaCha12Stream from_value = ChaCha12Stream::from_value(value);
    ChaCha12Stream from_bytes = ChaCha12Stream::from_bytes(seed);
    for (int i = 0; i < 130; ++i) ASSERT_EQ(from_value.next32(), from_bytes.next32()) << value << " " << i;
  }
}

}  // namespace
