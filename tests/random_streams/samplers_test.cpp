// RangeSampler and draw_sign over a scripted stream, so each test states
// exactly which outputs are consumed and which are rejected.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "random_streams/draw_sign.hpp"
#include "random_streams/range_sampler.hpp"

namespace {

using random_streams::RangeSampler;

// Hands out a fixed list of outputs and counts what was read.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<std::uint64_t> outputs) : outputs_(std::move(outputs)) {}
  std::uint32_t next32() { return static_cast<std::uint32_t>(take()); }
  std::uint64_t next64() { return take(); }
  std::size_t consumed() const { return next_; }

 private:
  std::uint64_t take() {
    if (next_ == outputs_.size()) throw std::out_of_range("scripted stream exhausted");
    return outputs_[next_++];
  }
  std::vector<std::uint64_t> outputs_;
  std::size_t next_ = 0;
};

// One row per range: its zone, and two stream outputs chosen at the
// boundary (worked out apart from this code).  `at_zone` leaves the largest
// remainder that is accepted: the zone itself for an odd range; an even range
// leaves only even remainders and the zone is odd, so there it leaves zone - 1.
// `above_zone` leaves zone + 1, the smallest rejected remainder; a range that
// is a power of two rejects nothing and has none.
struct ZoneCase {
  std::string name;
  std::int32_t low;
  std::int32_t high;
  std::uint32_t range;
  std::uint32_t zone;
  std::uint32_t at_zone;
  std::int32_t at_zone_value;
  std::optional<std::uint32_t> above_zone;

  friend void PrintTo(const ZoneCase& entry, std::ostream* out) { *out << entry.name; }
};

std::uint32_t remainder_of(std::uint32_t output, std::uint32_t range) {
  return static_cast<std::uint32_t>(std::uint64_t{output} * range);
}

class RangeSamplerZoneTest : public testing::TestWithParam<ZoneCase> {};

// zone = 2^32 - 1 - (2^32 mod r); every output whose product's low half is at
// most the zone is accepted, the first one above it is rejected.
TEST_P(RangeSamplerZoneTest, ZoneAndAcceptanceBoundary) {
  const auto& entry = GetParam();
  const auto sampler = RangeSampler::create(entry.low, entry.high);
  ASSERT_TRUE(sampler.has_value());
  EXPECT_EQ(sampler->range(), entry.range);
  EXPECT_EQ(sampler->zone(), entry.zone);

  // The row's outputs really stand at the boundary.
  const std::uint32_t step = entry.range % 2 == 0 ? 1 : 0;
  ASSERT_EQ(remainder_of(entry.at_zone, entry.range), entry.zone - step);

  // The largest x, and the smallest, each with value low + (x * r >> 32).
  for (const std::uint64_t x : {std::uint64_t{0}, std::uint64_t{0xffffffff}}) {
    const std::uint64_t product = x * entry.range;
    if ((product & 0xffffffff) > entry.zone) continue;
    ScriptedStream stream({x});
    EXPECT_EQ(sampler->draw(stream), static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.low) +
                                                               static_cast<std::uint32_t>(product >> 32)));
  }

  ScriptedStream at({entry.at_zone});
  EXPECT_EQ(sampler->draw(at), entry.at_zone_value);
  EXPECT_EQ(at.consumed(), 1U);

  if (!entry.above_zone) {
    EXPECT_EQ(entry.range & (entry.range - 1), 0U) << "only a power of two rejects nothing";
    EXPECT_EQ(entry.zone, 0xffffffffU);
    return;
  }
  ASSERT_EQ(remainder_of(*entry.above_zone, entry.range), entry.zone + 1);
  ScriptedStream above({*entry.above_zone, entry.at_zone});
  EXPECT_EQ(sampler->draw(above), entry.at_zone_value);
  EXPECT_EQ(above.consumed(), 2U) << "the output above the zone was accepted";
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(Ranges, RangeSamplerZoneTest,
                         testing::Values(ZoneCase{"One", 1, 2, 1, 4294967295U, 4294967295U, 1, std::nullopt},
                                         ZoneCase{"Two", 1, 3, 2, 4294967295U, 2147483647U, 1, std::nullopt},
                                         ZoneCase{"Three", 1, 4, 3, 4294967294U, 2863311530U, 2, 1431655765U},
                                         ZoneCase{"Seven", -3, 4, 7, 4294967291U, 1840700269U, -1, 613566756U},
                                         ZoneCase{"LargestVariableRange", 1, kMax, 2147483646U, 4294967291U,
                                                  1073741827U, 536870913, 2U},
                                         ZoneCase{"Widest", kMin, kMax, 4294967295U, 4294967294U, 2U, kMin + 1, 1U}),
                         [](const auto& info) { return info.param.name; });

TEST(RangeSamplerTest, EmptyRangeIsRefused) {
  EXPECT_FALSE(RangeSampler::create(1, 1).has_value());
  EXPECT_FALSE(RangeSampler::create(1, kMin).has_value());
  EXPECT_FALSE(RangeSampler::create(5, -5).has_value());
}

TEST(RangeSamplerTest, RangeOneNeverRejectsAndReturnsLow) {
  const auto sampler = RangeSampler::create(1, 2);
  ASSERT_TRUE(sampler.has_value());
  EXPECT_EQ(sampler->zone(), 0xffffffffU);
  ScriptedStream stream({0, 1, 0x7fffffff, 0xfffffffe, 0xffffffff});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sampler->draw(stream), 1);
  EXPECT_EQ(stream.consumed(), 5U);
}

// r = 3 rejects exactly x = 1431655765, whose product 3x has the low half
// 2^32 - 1 > zone 2^32 - 2; its neighbours are accepted.
TEST(RangeSamplerTest, RangeThreeRejectsOnlyOneValue) {
  const auto sampler = RangeSampler::create(1, 4);
  ASSERT_TRUE(sampler.has_value());
  EXPECT_EQ(sampler->zone(), 0xfffffffeU);

  ScriptedStream rejected({1431655765, 1431655765, 0xffffffff});
  EXPECT_EQ(sampler->draw(rejected), 3);
  EXPECT_EQ(rejected.consumed(), 3U);

  ScriptedStream neighbours({1431655764, 1431655766});
  EXPECT_EQ(sampler->draw(neighbours), 1);  // 3x = 2^32 - 4: high half 0
  EXPECT_EQ(sampler->draw(neighbours), 2);  // 3x = 2^32 + 2: high half 1
  EXPECT_EQ(neighbours.consumed(), 2U);
}

TEST(DrawSignTest, BitSixtyThreeDecidesAndOneStepIsSpent) {
  ScriptedStream stream({std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1, 0, ~std::uint64_t{0}});
  EXPECT_EQ(random_streams::draw_sign(stream), 1);
  EXPECT_EQ(random_streams::draw_sign(stream), -1);
  EXPECT_EQ(random_streams::draw_sign(stream), -1);
  EXPECT_EQ(random_streams::draw_sign(stream), 1);
  EXPECT_EQ(stream.consumed(), 4U);
}

}  // namespace
