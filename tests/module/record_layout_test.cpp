// The boundary records byte by byte: the offsets the C header does not pin
// itself, the bytes of a Challenge as the host lays it out, and the Solution
// records as the real module hands them to the callback.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"

namespace {

// What the header's own checks leave open.
static_assert(OWNED_TEXT_ABSENT == 0x8000000000000000ull);
static_assert(offsetof(OwnedText, capacity) == 0 && alignof(OwnedText) == 8);
static_assert(sizeof(Challenge::seed) == 32);
static_assert(offsetof(Solution, variables) == 0);
static_assert(offsetof(SolutionCallback, context) == 0 && offsetof(SolutionCallback, ops) == 8);
// The table is six slots of 8 bytes. The last named offset is 32, so a size of 48 leaves one more
// slot at 40, the one the callbacks in these tests fill.
static_assert(offsetof(SolutionCallbackOps, destroy) == 0 && offsetof(SolutionCallbackOps, context_size) == 8 &&
              offsetof(SolutionCallbackOps, context_align) == 16 && offsetof(SolutionCallbackOps, invoke_once) == 24 &&
              offsetof(SolutionCallbackOps, invoke_mut) == 32 && sizeof(SolutionCallbackOps) == 48);
static_assert(offsetof(ErrorObject, ops) == 0);

// Copying the bytes allows a read at any offset without regard to the record's type or alignment.
// The caller must keep offset + 8 within the record.
std::uint64_t word_at(const void* record, std::size_t offset) {
  std::uint64_t word = 0;
  std::memcpy(&word, static_cast<const std::uint8_t*>(record) + offset, sizeof word);
  return word;
}

std::uint64_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

TEST(ChallengeLayout, BytesFollowTheBoundaryTable) {
  host::Formula formula;
  // The eight bytes all differ, so a truncated or reordered count cannot compare equal by chance.
  formula.num_variables = 0x0102030405060708ull;
  const std::int32_t first[] = {1, -2};
  // Written as a subtraction because 2147483648 does not fit in an int, so the negative value
  // cannot be spelled directly as an int constant.
  const std::int32_t third[] = {-2147483647 - 1};
  formula.add_clause(first);
  formula.add_clause({});
  formula.add_clause(third);
  host::Seed seed;
  // The seed bytes run from 0xA0 to 0xBF without repeating, so a shifted copy would show.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA0 + i);

  const host::ChallengeLayout layout(formula, seed);
  const void* challenge = layout.challenge();
  // The challenge starts with the clause list's three words, with its data address at offset 8.
  // The 32 seed bytes follow at 24, which puts the variable count at 24 + 32 = 56.
  EXPECT_EQ(word_at(challenge, 0), 3u);
  EXPECT_EQ(word_at(challenge, 16), 3u);
  EXPECT_EQ(std::memcmp(static_cast<const std::uint8_t*>(challenge) + 24, seed.data(), 32), 0);
  EXPECT_EQ(word_at(challenge, 56), 0x0102030405060708ull);

  const auto* records = reinterpret_cast<const std::uint8_t*>(word_at(challenge, 8));
  EXPECT_EQ(address_of(records) % 8, 0u);
  // Clause 0: two literals, two's complement, 4 bytes each.
  EXPECT_EQ(word_at(records, 0), 2u);
  EXPECT_EQ(word_at(records, 16), 2u);
  const auto* literals = reinterpret_cast<const std::uint8_t*>(word_at(records, 8));
  // -2 is 0xFFFFFFFE, stored with its lowest byte first as FE FF FF FF.
  const std::uint8_t expected_literals[] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(literals, expected_literals, sizeof expected_literals), 0);
  // Clause 1: empty, pointing at the literal alignment.
  EXPECT_EQ(word_at(records, 24 + 0), 0u);
  // Clause records are 24 bytes apart, so this is the second word of clause 1. Its value 4 is a
  // non-null placeholder that must not be read through; the length of 0 says so.
  EXPECT_EQ(word_at(records, 24 + 8), 4u);
  EXPECT_EQ(word_at(records, 24 + 16), 0u);
  // Clause 2: the most negative literal.
  const auto* last = reinterpret_cast<const std::uint8_t*>(word_at(records, 48 + 8));
  const std::uint8_t most_negative[] = {0, 0, 0, 0x80};
  EXPECT_EQ(std::memcmp(last, most_negative, 4), 0);
}

TEST(ChallengeLayout, NoClausesPointAtTheRecordAlignment) {
  host::Formula formula;
  formula.num_variables = 7;
  const host::ChallengeLayout layout(formula, host::Seed{});
  EXPECT_EQ(word_at(layout.challenge(), 0), 0u);
  // The same convention one level up: an empty clause list holds the address 8, not null.
  EXPECT_EQ(word_at(layout.challenge(), 8), 8u);
  EXPECT_EQ(word_at(layout.challenge(), 16), 0u);
}

// A callback that keeps the three words of every Solution record it is lent.
struct RecordWords {
  std::vector<std::uint64_t> capacity, data, length;
};

// The data address is kept as a number for comparison and is not followed later, since the record
// is only lent for the length of the call.
ErrorHandle keep_words(void* context, const Solution* solution) {
  auto* words = static_cast<RecordWords*>(context);
  words->capacity.push_back(word_at(solution, 0));
  words->data.push_back(word_at(solution, 8));
  words->length.push_back(word_at(solution, 16));
  return nullptr;
}

constexpr SolutionCallbackOps kKeepWordsOps = {nullptr, sizeof(RecordWords), alignof(RecordWords), nullptr,
                                               nullptr, keep_words};

RecordWords solution_words(std::uint64_t num_variables) {
  const host::ModuleHandle module(BRENMAR_MODULE_PATH);
  *module.counters().fuel_remaining = host::kDefaultFuelBudget;
  host::Formula formula;
  formula.num_variables = num_variables;
  const host::ChallengeLayout layout(formula, host::Seed{});
  // The callback writes here through a raw context pointer, so this object has to outlive the
  // call; the table's null destroy slot leaves it with this function.
  RecordWords words;
  const OwnedText absent{OWNED_TEXT_ABSENT, nullptr, 0};
  const ErrorHandle error = module.entry_point()(layout.challenge(), SolutionCallback{&words, &kKeepWordsOps}, &absent);
  // A fatal assertion cannot be used here, because it returns without a value and this function
  // has to return one.
  EXPECT_EQ(error, nullptr);
  return words;
}

TEST(SolutionRecord, NoVariablesGiveTheEmptyByteList) {
  const RecordWords words = solution_words(0);
  // Guards the loop below, which would pass without checking anything if no solution had been
  // recorded.
  ASSERT_FALSE(words.capacity.empty());
  for (std::size_t i = 0; i < words.capacity.size(); ++i) {
    EXPECT_EQ(words.capacity[i], 0u);
    // Address 1 is the non-null placeholder for a list of bytes, whose alignment is 1.
    EXPECT_EQ(words.data[i], 1u);
    EXPECT_EQ(words.length[i], 0u);
  }
}

TEST(SolutionRecord, CapacityAndLengthAreTheVariableCount) {
  // 37 is not a multiple of 8, so a capacity rounded up to whole words would show as 40.
  const RecordWords words = solution_words(37);
  ASSERT_FALSE(words.capacity.empty());
  for (std::size_t i = 0; i < words.capacity.size(); ++i) {
    EXPECT_EQ(words.capacity[i], 37u);
    EXPECT_EQ(words.length[i], 37u);
    EXPECT_NE(words.data[i], 0u);
  }
}

}  // namespace
