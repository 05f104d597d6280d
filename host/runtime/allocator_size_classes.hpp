// The allocator's size classes: which class serves a small request, and the
// byte kept per slot that records the request's exact size and alignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace host::allocator {

constexpr std::size_t kSmallLimit = 256;
constexpr std::size_t kMaxSmallAlign = 16;
constexpr std::array<std::uint16_t, 23> kClassSizes = {8,  12,  16,  20,  24,  28,  32,  40,  48,  56,  64, 80,
                                                       96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 256};
constexpr std::size_t kClasses = kClassSizes.size();

// The class of a request of `size` (1..256) bytes at alignment 2^log2 (0..4):
// the smallest class that holds it and whose size is a multiple of the
// alignment, so every slot of a chunk is suitably aligned.
struct ClassTable {
  std::uint8_t of[5][kSmallLimit / 4 + 1];
};
constexpr ClassTable make_class_table() {
  ClassTable table{};
  for (std::size_t log2 = 0; log2 < 5; ++log2) {
    const std::size_t align = std::size_t{1} << log2;
    for (std::size_t quarter = 1; quarter <= kSmallLimit / 4; ++quarter) {
      std::size_t c = 0;
      while (kClassSizes[c] < quarter * 4 || kClassSizes[c] % align != 0) ++c;
      table.of[log2][quarter] = static_cast<std::uint8_t>(c);
    }
  }
  return table;
}
constexpr ClassTable kClassTable = make_class_table();

// The distance from a slot's class size to its request fits in 4 bits: every
// request of a class is larger than the class below it that suits the same
// alignment.
constexpr bool deltas_fit() {
  for (std::size_t log2 = 0; log2 < 5; ++log2) {
    for (std::size_t size = 1; size <= kSmallLimit; ++size) {
      if (kClassSizes[kClassTable.of[log2][(size + 3) / 4]] - size > 15) return false;
    }
  }
  return true;
}
static_assert(deltas_fit());

inline bool is_small(std::size_t size, std::size_t align) {
  return size - 1 < kSmallLimit && align <= kMaxSmallAlign && align != 0 && (align & (align - 1)) == 0;
}
inline std::size_t align_log2(std::size_t align) { return static_cast<std::size_t>(__builtin_ctzll(align)); }
inline std::size_t class_of(std::size_t size, std::size_t align) {
  return kClassTable.of[align_log2(align)][(size + 3) / 4];
}

constexpr std::uint8_t kLiveBit = 0x80;
inline std::uint8_t slot_meta(std::size_t size, std::size_t align, std::size_t class_size) {
  return static_cast<std::uint8_t>(kLiveBit | (align_log2(align) << 4) | (class_size - size));
}

}  // namespace host::allocator
