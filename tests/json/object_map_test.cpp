// The object map the reader builds member by member: whatever order the keys
// come in, the same map (keys in byte order, the last value of a repeated
// key), and insertion that costs O(log n) a member, measured as fuel in the
// metered module: doubling the keys about doubles the fuel of the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/model/formula.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "support/hyperparameters.hpp"

namespace {

// Keys of different lengths sharing prefixes, so byte order differs from
// numeric order: "k0", "k1", "k10", "k100", ...
std::string key_of(std::uint64_t i) { return "k" + std::to_string(i); }

// {"kA": A, ...} for the keys in the given order.
std::string object_text(const std::vector<std::uint64_t>& order) {
  std::string text = "{";
  for (const std::uint64_t i : order) {
    if (text.size() > 1) text += ',';
    text += "\"" + key_of(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

struct OrderCase {
  std::string name;
  std::vector<std::uint64_t> order;
};

std::vector<std::uint64_t> ascending(std::uint64_t n) {
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

std::vector<std::uint64_t> descending(std::uint64_t n) {
  std::vector<std::uint64_t> order = ascending(n);
  std::reverse(order.begin(), order.end());
  return order;
}

std::vector<std::uint64_t> shuffled_with_repeats(std::uint64_t n) {
  std::vector<std::uint64_t> order = ascending(n);
  for (std::uint64_t i = 0; i < n; i += 3) order.push_back(i);  // given twice: the later value must win
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  return order;
}

class MapFromAnyOrder : public testing::TestWithParam<OrderCase> {};

// Against std::map built from the same members in the same order.
TEST_P(MapFromAnyOrder, IsTheSameMap) {
  const std::vector<std::uint64_t>& order = GetParam().order;
  // A member's value is its position, so the value kept tells which won.
  std::map<std::string, std::uint64_t> expected;
  std::string text = "{";
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (at != 0) text += ',';
    text += "\"" + key_of(order[at]) + "\":" + std::to_string(at);
    expected[key_of(order[at])] = at;
  }
  text += "}";

  const std::uint64_t live_before = host::ledger_snapshot().live_blocks;
  {
    const support::JsonObject map =
        support::parse_hyperparameters(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ASSERT_EQ(map.size(), expected.size());
    auto want = expected.begin();
    for (const support::JsonMember& member : map) {
      ASSERT_NE(want, expected.end());
      EXPECT_EQ(member.key(), want->first);
      EXPECT_EQ(member.value.as_u64(), want->second) << want->first;
      ++want;
    }
    EXPECT_EQ(want, expected.end());
    for (const auto& [key, value] : expected) {
      ASSERT_NE(map.find(key), nullptr) << key;
      EXPECT_EQ(map.find(key)->as_u64(), value);
    }
    EXPECT_EQ(map.find("k"), nullptr);
    EXPECT_EQ(map.find(key_of(order.size() * 10)), nullptr);
  }
  EXPECT_EQ(host::ledger_snapshot().live_blocks, live_before) << "the map left blocks behind";
}

INSTANTIATE_TEST_SUITE_P(Orders, MapFromAnyOrder,
                         testing::Values(OrderCase{"Empty", {}}, OrderCase{"OneKey", {5}},
                                         OrderCase{"AscendingPastThreeLevels", ascending(700)},
                                         OrderCase{"DescendingPastThreeLevels", descending(700)},
                                         OrderCase{"ShuffledWithRepeatedKeys", shuffled_with_repeats(700)},
                                         OrderCase{"OneKeyAgainAndAgain", std::vector<std::uint64_t>(50, 3)}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

#ifdef BRENMAR_MODULE_METERED
const host::ModuleHandle& module() {
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

// The fuel of reading a text: a call with it less a call without.
std::int64_t reading_fuel(const std::string& text) {
  host::Formula formula;
  formula.num_variables = 1;
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::CallOptions with_text;
  with_text.hyperparameters = text;
  const host::CallResult present = host::call_entry_point(module(), *layout.challenge(), with_text);
  const host::CallResult absent = host::call_entry_point(module(), *layout.challenge(), {});
  EXPECT_TRUE(present.ok) << present.error_message;
  return present.fuel_used() - absent.fuel_used();
}

// Keys in reverse order were the worst case of a sorted array (every member
// shifted the whole array): fuel grew four-fold when the keys doubled.
TEST(MapInsertionFuel, DoublingTheKeysAboutDoublesTheFuel) {
  const std::int64_t fuel_4k = reading_fuel(object_text(descending(4000)));
  const std::int64_t fuel_8k = reading_fuel(object_text(descending(8000)));
  const std::int64_t fuel_16k = reading_fuel(object_text(descending(16000)));
  const double first = static_cast<double>(fuel_8k) / static_cast<double>(fuel_4k);
  const double second = static_cast<double>(fuel_16k) / static_cast<double>(fuel_8k);
  EXPECT_LT(first, 2.4) << fuel_4k << " -> " << fuel_8k;
  EXPECT_LT(second, 2.4) << fuel_8k << " -> " << fuel_16k;
  EXPECT_GT(first, 1.9);
}
#endif

}  // namespace
