// OwnedList growth: appending beyond the capacity doubles it, starting from 4
// elements, and every step goes to the shared allocator with exactly those
// sizes.  The solver's lists all start from a reserve, so this rule is used
// from an empty list only by the hyperparameter reader; a list that grew from
// 2 would still hold the same elements, so only the requests show it.
#include "support/owned_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "brenmar/module_abi.h"

namespace {

struct Request {
  enum class Kind { allocate, reallocate, release };
  Kind kind;
  std::size_t old_bytes;  // reallocate and release
  std::size_t new_bytes;  // allocate and reallocate
  std::size_t align;

  bool operator==(const Request&) const = default;
  friend void PrintTo(const Request& r, std::ostream* out) {
    static const char* const kNames[] = {"allocate", "reallocate", "release"};
    *out << kNames[static_cast<int>(r.kind)] << " " << r.old_bytes << " -> " << r.new_bytes << " (align " << r.align
         << ")";
  }
};

std::vector<Request>& requests() {
  static std::vector<Request> recorded;
  return recorded;
}

void* aligned_block(std::size_t size, std::size_t align) {
  void* block = nullptr;
  return posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size) == 0 ? block : nullptr;
}

Request allocated(std::size_t bytes, std::size_t align) { return {Request::Kind::allocate, 0, bytes, align}; }
Request grown(std::size_t from, std::size_t to, std::size_t align) {
  return {Request::Kind::reallocate, from, to, align};
}
Request released(std::size_t bytes, std::size_t align) { return {Request::Kind::release, bytes, 0, align}; }

template <class T>
class OwnedListGrowth : public testing::Test {};

using ElementTypes = testing::Types<char, std::int32_t, support::OwnedList<std::int32_t>>;
TYPED_TEST_SUITE(OwnedListGrowth, ElementTypes);

TYPED_TEST(OwnedListGrowth, DoublesFromFourElements) {
  using T = TypeParam;
  constexpr std::size_t kSize = sizeof(T);
  constexpr std::size_t kAlign = alignof(T);
  requests().clear();
  {
    support::OwnedList<T> list;
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 17; ++i) {
      list.push_back(T{});
      capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
    EXPECT_EQ(list.size(), 17u);
  }
  EXPECT_EQ(requests(), (std::vector<Request>{allocated(4 * kSize, kAlign), grown(4 * kSize, 8 * kSize, kAlign),
                                              grown(8 * kSize, 16 * kSize, kAlign),
                                              grown(16 * kSize, 32 * kSize, kAlign), released(32 * kSize, kAlign)}));
}

}  // namespace

extern "C" void* __host_alloc(size_t size, size_t align) {
  requests().push_back(allocated(size, align));
  return aligned_block(size, align);
}

extern "C" void* __host_alloc_zeroed(size_t size, size_t align) {
  requests().push_back(allocated(size, align));
  void* block = aligned_block(size, align);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

extern "C" void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  requests().push_back(grown(old_size, new_size, align));
  void* block = aligned_block(new_size, align);
  if (block != nullptr) std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  return block;
}

extern "C" void __host_dealloc(void* ptr, size_t size, size_t align) {
  requests().push_back(released(size, align));
  std::free(ptr);
}

extern "C" void __host_alloc_error(size_t, size_t) { std::abort(); }
