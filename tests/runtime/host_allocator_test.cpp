// The checking allocator behind the __host_* functions: every size class and
// alignment, reallocation between classes and kinds, the checks on release
// and reallocation, the limit, and counts kept per thread.
#include "host/runtime/host_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brenmar/module_abi.h"

namespace {

class HostAllocatorTest : public testing::Test {
 protected:
  void SetUp() override { before_ = host::ledger_snapshot(); }
  void TearDown() override { host::set_memory_limit(std::nullopt); }

  host::LedgerSnapshot before_;
};

bool aligned(const void* block, std::size_t align) { return reinterpret_cast<std::uintptr_t>(block) % align == 0; }

// Every size up to past the small blocks, at every alignment up to past the
// slabs' largest: aligned, fully usable, zeroed when asked even from a slot
// that was used before, and given back exactly.
TEST_F(HostAllocatorTest, EverySizeAndAlignmentRoundTrips) {
  for (std::size_t align = 1; align <= 64; align *= 2) {
    for (std::size_t size = 1; size <= 300; ++size) {
      void* dirty = __host_alloc(size, align);
      ASSERT_NE(dirty, nullptr);
      ASSERT_TRUE(aligned(dirty, align)) << size << "/" << align;
      std::memset(dirty, 0xa5, size);
      __host_dealloc(dirty, size, align);
      auto* zeroed = static_cast<unsigned char*>(__host_alloc_zeroed(size, align));
      ASSERT_NE(zeroed, nullptr);
      ASSERT_TRUE(aligned(zeroed, align));
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(zeroed[i], 0) << size << "/" << align << " byte " << i;
      __host_dealloc(zeroed, size, align);
    }
  }
  const auto after = host::ledger_snapshot();
  EXPECT_EQ(after.violations, before_.violations);
  EXPECT_EQ(after.live_blocks, before_.live_blocks);
  EXPECT_EQ(after.live_bytes, before_.live_bytes);
  EXPECT_EQ(after.allocations - before_.allocations, 2U * 7 * 300);
}

// Growing and shrinking keep the contents, within a slot, between classes,
// between small and large blocks, and at an alignment beyond the slabs'.
TEST_F(HostAllocatorTest, ReallocationKeepsContentsAcrossClassesAndKinds) {
  for (const std::size_t align : {4, 16, 64}) {
    std::size_t size = 9;
    auto* block = static_cast<unsigned char*>(__host_alloc(size, align));
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i);
    for (const std::size_t next : {12, 13, 40, 250, 257, 4096, 300, 200, 24, 5}) {
      block = static_cast<unsigned char*>(__host_realloc(block, size, align, next));
      ASSERT_NE(block, nullptr);
      ASSERT_TRUE(aligned(block, align));
      for (std::size_t i = 0; i < std::min(size, next); ++i) {
        ASSERT_EQ(block[i], static_cast<unsigned char>(i)) << size << " -> " << next << " at " << align;
      }
      for (std::size_t i = size; i < next; ++i) block[i] = static_cast<unsigned char>(i);
      size = next;
    }
    // The block is known at its new size only.
    __host_dealloc(block, 9, align);
    __host_dealloc(block, size, align);
  }
  const auto after = host::ledger_snapshot();
  EXPECT_EQ(after.violations - before_.violations, 3U);
  EXPECT_EQ(after.live_blocks, before_.live_blocks);
  EXPECT_EQ(after.live_bytes, before_.live_bytes);
  EXPECT_EQ(after.reallocations - before_.reallocations, 30U);
}

struct MisuseCase {
  std::string name;
  std::size_t size;
  std::size_t align;
  // Releases or reallocates `block` (size, align) wrongly.
  void (*misuse)(void* block, std::size_t size, std::size_t align);
  std::string described;
};

class HostAllocatorMisuseTest : public HostAllocatorTest, public testing::WithParamInterface<MisuseCase> {};

// A mismatched release or reallocation is recorded, changes no count and
// leaves the block alone: it is still live and still releasable exactly.
TEST_P(HostAllocatorMisuseTest, IsRecordedAndLeavesTheBlockLive) {
  const MisuseCase& entry = GetParam();
  host::ledger_reset_counts();
  void* block = __host_alloc(entry.size, entry.align);
  std::memset(block, 0x3c, entry.size);
  const auto allocated = host::ledger_snapshot();
  entry.misuse(block, entry.size, entry.align);
  const auto after = host::ledger_snapshot();
  EXPECT_EQ(after.violations, 1U);
  ASSERT_EQ(after.first_violations.size(), 1U);
  EXPECT_NE(after.first_violations[0].find(entry.described), std::string::npos) << after.first_violations[0];
  EXPECT_EQ(after.live_blocks, allocated.live_blocks);
  EXPECT_EQ(after.live_bytes, allocated.live_bytes);
  EXPECT_EQ(after.releases, 0U);
  EXPECT_EQ(after.reallocations, 0U);
  EXPECT_EQ(static_cast<unsigned char*>(block)[entry.size - 1], 0x3c);
  __host_dealloc(block, entry.size, entry.align);
  EXPECT_EQ(host::ledger_snapshot().violations, 1U);
  EXPECT_EQ(host::ledger_snapshot().live_blocks, before_.live_blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, HostAllocatorMisuseTest,
    testing::Values(
        MisuseCase{"SmallWrongSizeSameClass", 12, 4,
                   [](void* b, std::size_t s, std::size_t a) { __host_dealloc(b, s - 1, a); },
                   "release with wrong size or alignment"},
        MisuseCase{"SmallWrongSizeOtherClass", 24, 8,
                   [](void* b, std::size_t, std::size_t a) { __host_dealloc(b, 100, a); },
                   "release with wrong size or alignment"},
        MisuseCase{"SmallWrongAlignment", 16, 8, [](void* b, std::size_t s, std::size_t) { __host_dealloc(b, s, 16); },
                   "release with wrong size or alignment"},
        MisuseCase{"SmallLowerAlignment", 24, 8, [](void* b, std::size_t s, std::size_t) { __host_dealloc(b, s, 4); },
                   "release with wrong size or alignment"},
        MisuseCase{"SmallAsLarge", 200, 8, [](void* b, std::size_t, std::size_t a) { __host_dealloc(b, 5000, a); },
                   "release with wrong size or alignment"},
        MisuseCase{"LargeWrongSize", 5000, 8,
                   [](void* b, std::size_t s, std::size_t a) { __host_dealloc(b, s + 1, a); },
                   "release with wrong size or alignment"},
        MisuseCase{"InsideASmallBlock", 24, 8,
                   [](void* b, std::size_t s, std::size_t a) { __host_dealloc(static_cast<char*>(b) + 4, s, a); },
                   "release of an unknown block"},
        MisuseCase{"ReallocationWrongOldSize", 40, 8,
                   [](void* b, std::size_t s, std::size_t a) { EXPECT_EQ(__host_realloc(b, s + 8, a, 80), nullptr); },
                   "reallocation with wrong size or alignment"},
        MisuseCase{"ReallocationLargeWrongAlignment", 1000, 16,
                   [](void* b, std::size_t s, std::size_t) { EXPECT_EQ(__host_realloc(b, s, 8, 2000), nullptr); },
                   "reallocation with wrong size or alignment"}),
    [](const auto& info) { return info.param.name; });

// Releasing twice is caught for small and large blocks alike (a large
// block is no longer listed once released).
TEST_F(HostAllocatorTest, SecondReleaseIsRecorded) {
  for (const auto& [size, described] : {std::pair<std::size_t, std::string>{24, "release of a released block"},
                                        std::pair<std::size_t, std::string>{4000, "release of an unknown block"}}) {
    host::ledger_reset_counts();
    void* block = __host_alloc(size, 8);
    __host_dealloc(block, size, 8);
    __host_dealloc(block, size, 8);
    const auto after = host::ledger_snapshot();
    EXPECT_EQ(after.violations, 1U) << size;
    EXPECT_EQ(after.releases, 1U) << size;
    ASSERT_FALSE(after.first_violations.empty());
    EXPECT_NE(after.first_violations[0].find(described), std::string::npos) << after.first_violations[0];
  }
}

// On one thread the limit refuses exactly the request that would take the
// live bytes above it, whatever the thread reserved before the limit was set.
TEST_F(HostAllocatorTest, LimitRefusesExactlyAtTheBoundary) {
  void* earlier = __host_alloc(24, 8);  // a budget reserved with no limit
  const auto start = host::ledger_snapshot();
  host::set_memory_limit(start.live_bytes + 1000);
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(__host_alloc(24, 8));  // 960 bytes
  EXPECT_EQ(__host_alloc(41, 8), nullptr);
  EXPECT_EQ(__host_realloc(blocks.back(), 24, 8, 65), nullptr);
  void* last = __host_alloc(40, 8);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(__host_alloc(1, 1), nullptr);
  EXPECT_EQ(host::ledger_snapshot().refusals - start.refusals, 3U);
  __host_dealloc(last, 40, 8);
  EXPECT_NE(last = __host_alloc_zeroed(40, 8), nullptr);
  __host_dealloc(last, 40, 8);
  for (void* block : blocks) __host_dealloc(block, 24, 8);
  __host_dealloc(earlier, 24, 8);
  EXPECT_EQ(host::ledger_snapshot().live_bytes, before_.live_bytes);
}

// Counts are kept per thread and summed: blocks made on some threads and
// released on others, with the threads gone, leave every figure as it was.
TEST_F(HostAllocatorTest, CountsOfEndedThreadsAreKept) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 5000;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([&made, t] {
      for (int i = 0; i < kBlocks; ++i) made[t].push_back(__host_alloc(12 + 4 * (i % 3), 4));
    });
  }
  for (auto& thread : makers) thread.join();
  const auto made_all = host::ledger_snapshot();
  EXPECT_EQ(made_all.allocations - before_.allocations, std::uint64_t{kThreads} * kBlocks);
  EXPECT_EQ(made_all.live_blocks - before_.live_blocks, std::uint64_t{kThreads} * kBlocks);
  EXPECT_EQ(made_all.live_bytes - before_.live_bytes,
            std::uint64_t{kThreads} * ((kBlocks / 3) * (12 + 16 + 20) + 12 + 16));

  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t) {
    releasers.emplace_back([&made, t] {
      const auto& blocks = made[(t + 1) % kThreads];
      for (int i = 0; i < kBlocks; ++i) __host_dealloc(blocks[i], 12 + 4 * (i % 3), 4);
    });
  }
  for (auto& thread : releasers) thread.join();
  const auto after = host::ledger_snapshot();
  EXPECT_EQ(after.violations, before_.violations);
  EXPECT_EQ(after.releases - before_.releases, std::uint64_t{kThreads} * kBlocks);
  EXPECT_EQ(after.live_blocks, before_.live_blocks);
  EXPECT_EQ(after.live_bytes, before_.live_bytes);
}

// The free slots of an ended thread serve the next thread that needs them.
TEST_F(HostAllocatorTest, SlotsOfAnEndedThreadAreReused) {
  constexpr int kBlocks = 100;
  constexpr std::size_t kSize = 200;  // a class no other test here uses
  std::vector<void*> first(kBlocks);
  std::thread([&first] {
    for (void*& block : first) block = __host_alloc(kSize, 8);
    for (void* block : first) __host_dealloc(block, kSize, 8);
  }).join();
  std::vector<void*> second(kBlocks);
  std::thread([&second] {
    for (void*& block : second) block = __host_alloc(kSize, 8);
  }).join();
  std::sort(first.begin(), first.end());
  std::vector<void*> reused = second;
  std::sort(reused.begin(), reused.end());
  EXPECT_EQ(reused, first);
  for (void* block : second) __host_dealloc(block, kSize, 8);
  EXPECT_EQ(host::ledger_snapshot().live_blocks, before_.live_blocks);
}

}  // namespace
