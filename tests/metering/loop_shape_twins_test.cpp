// The loop shapes of probe/loop_shapes.cpp, built once through each
// placement: the values pending at every call out of a loop, the fuel and
// signature committed by every call, and the results must be the same.  The
// placement counts these loops' iterations from their induction variables,
// at calls inside them, on edges leaving them early and at a call after
// them, so a miscount shows here before any run of the module could show it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "metering/export_names.hpp"
#include "probe/probe_handle.hpp"

// probe/loop_shapes.cpp's record of 12 bytes, declared as it declares it
// (at namespace scope): the sanitizers' check of calls through function
// pointers compares the parameter types by name.
struct Record {
  std::uint32_t key;
  std::uint32_t weight;
  std::uint32_t flags;
};
static_assert(sizeof(Record) == 12);

namespace {

using Observe = void (*)(std::uint64_t);

struct ShapesLibrary {
  std::uint64_t (*calls_sometimes)(const std::uint64_t*, std::size_t, Observe);
  std::uint64_t (*leaves_early)(const std::uint64_t*, std::size_t, std::uint64_t);
  std::uint64_t (*rows)(const std::uint64_t*, std::size_t, std::size_t, Observe);
  std::uint64_t (*rows_calling)(const std::uint64_t*, std::size_t, std::size_t, Observe);
  std::uint64_t (*unwinds)(const std::uint64_t*, std::size_t, std::uint64_t, Observe);
  std::uint64_t (*records)(const Record*, std::size_t, Observe);
  std::uint64_t (*records_calling)(const Record*, std::size_t, Observe);
  std::int64_t (*pending_fuel)();
  std::uint64_t (*pending_signature)();
  std::int64_t* fuel_remaining;
  std::uint64_t* runtime_signature;
};

template <class T>
void find(void* library, const char* name, T& slot) {
  metering_test::find_export(library, "the loop-shape library", name, slot);
}

ShapesLibrary open_shapes(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
  ShapesLibrary shapes{};
  find(library, "shape_calls_sometimes", shapes.calls_sometimes);
  find(library, "shape_leaves_early", shapes.leaves_early);
  find(library, "shape_rows", shapes.rows);
  find(library, "shape_rows_calling", shapes.rows_calling);
  find(library, "shape_unwinds", shapes.unwinds);
  find(library, "shape_records", shapes.records);
  find(library, "shape_records_calling", shapes.records_calling);
  find(library, "probe_pending_fuel", shapes.pending_fuel);
  find(library, "probe_pending_signature", shapes.pending_signature);
  find(library, metering::listed_export("__fuel_remaining"), shapes.fuel_remaining);
  find(library, metering::listed_export("__runtime_signature"), shapes.runtime_signature);
  return shapes;
}

// What one call shows: the pending values at each observation, then the
// fuel and signature it committed, and its result.
struct Trace {
  std::vector<std::uint64_t> seen;
  bool operator==(const Trace&) const = default;
};

// The library whose calls are being traced, for the host's observer.
const ShapesLibrary* observed = nullptr;
Trace* trace = nullptr;

void record_pending(std::uint64_t value) {
  trace->seen.insert(trace->seen.end(),
                     {value, static_cast<std::uint64_t>(observed->pending_fuel()), observed->pending_signature()});
}

template <class Call>
Trace traced(const ShapesLibrary& shapes, Call call) {
  Trace result;
  observed = &shapes;
  trace = &result;
  *shapes.fuel_remaining = std::int64_t{1} << 60;
  *shapes.runtime_signature = 0;
  const std::uint64_t value = call(shapes);
  result.seen.insert(
      result.seen.end(),
      {value, static_cast<std::uint64_t>((std::int64_t{1} << 60) - *shapes.fuel_remaining), *shapes.runtime_signature});
  return result;
}

std::vector<std::uint64_t> sequence(std::size_t count, std::uint64_t first, std::uint64_t step) {
  std::vector<std::uint64_t> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = first + step * i;
  return values;
}

class LoopShapeTwins : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    forest_ = open_shapes(LOOP_SHAPES_FOREST_PATH);
    per_block_ = open_shapes(LOOP_SHAPES_PER_BLOCK_PATH);
  }

  // Runs `call` in both libraries; the traces must agree, and show at least
  // `observations` calls out.
  template <class Call>
  void expect_twins(Call call, std::size_t observations, const std::string& what) {
    const Trace forest = traced(forest_, call);
    const Trace per_block = traced(per_block_, call);
    EXPECT_EQ(forest.seen, per_block.seen) << what;
    EXPECT_EQ(forest.seen.size(), 3 * (observations + 1)) << what;
    EXPECT_GT(forest.seen[forest.seen.size() - 2], 0u) << what << ": the call charged no fuel";
  }

  static ShapesLibrary forest_;
  static ShapesLibrary per_block_;
};

ShapesLibrary LoopShapeTwins::forest_;
ShapesLibrary LoopShapeTwins::per_block_;

TEST_F(LoopShapeTwins, CallsOnSomeIterations) {
  // Multiples of 5 call out: none, every one, one in five, first and last only.
  const struct {
    std::vector<std::uint64_t> values;
    std::size_t calls;
  } cases[] = {{sequence(0, 1, 1), 0},  {sequence(9, 1, 5), 0},      {sequence(7, 5, 5), 7},
               {sequence(23, 1, 1), 4}, {{5, 1, 2, 3, 4, 6, 10}, 2}, {sequence(1, 5, 1), 1}};
  for (const auto& c : cases) {
    expect_twins(
        [&](const ShapesLibrary& s) { return s.calls_sometimes(c.values.data(), c.values.size(), record_pending); },
        c.calls, "calls_sometimes over " + std::to_string(c.values.size()) + " values");
  }
}

TEST_F(LoopShapeTwins, LeavesEarly) {
  const std::vector<std::uint64_t> values = sequence(12, 3, 1);
  for (const std::uint64_t stop : {3u, 4u, 9u, 14u, 99u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, values.size()}) {
      expect_twins([&](const ShapesLibrary& s) { return s.leaves_early(values.data(), count, stop); }, 0,
                   "leaves_early at " + std::to_string(stop) + " of " + std::to_string(count));
    }
  }
}

TEST_F(LoopShapeTwins, SumsRowsBeforeACall) {
  const std::vector<std::uint64_t> values = sequence(60, 7, 3);
  for (const auto& shape : {std::pair<std::size_t, std::size_t>{0, 4}, {1, 1}, {3, 0}, {4, 5}, {5, 12}}) {
    expect_twins(
        [&](const ShapesLibrary& s) { return s.rows(values.data(), shape.first, shape.second, record_pending); }, 1,
        "rows " + std::to_string(shape.first) + " x " + std::to_string(shape.second));
  }
}

TEST_F(LoopShapeTwins, CallsAndLeavesEarlyInAnInnerLoop) {
  // Rows of 6: a zero ends a row early; multiples of 7 call out.
  const std::vector<std::uint64_t> values = {7, 1, 2, 14, 3, 4, 5, 0, 7, 7, 7, 7, 0, 1, 1, 1, 1, 1, 21, 1, 1, 1, 1, 0};
  const std::size_t calls[] = {0, 2, 2, 2, 3};
  for (std::size_t rows = 0; rows <= 4; ++rows) {
    expect_twins([&](const ShapesLibrary& s) { return s.rows_calling(values.data(), rows, 6, record_pending); },
                 calls[rows], "rows_calling over " + std::to_string(rows) + " rows");
  }
}

TEST_F(LoopShapeTwins, LeavesByUnwindingFromACallInside) {
  const std::vector<std::uint64_t> values = sequence(16, 1, 1);  // 4, 8, 12 and 16 call out
  const struct {
    std::uint64_t stop;
    std::size_t calls;
  } cases[] = {{4, 2}, {12, 4}, {16, 5}, {99, 4}};
  for (const auto& c : cases) {
    expect_twins(
        [&](const ShapesLibrary& s) { return s.unwinds(values.data(), values.size(), c.stop, record_pending); },
        c.calls, "unwinds at " + std::to_string(c.stop));
  }
}

TEST_F(LoopShapeTwins, WalksRecordsWhoseStrideIsNoPowerOfTwo) {
  // 12-byte records: a count taken as a shift of the distance walked goes
  // wrong from two records on, in fuel and in the signature's parity.
  std::vector<Record> records(17);
  for (std::uint32_t i = 0; i < records.size(); ++i) records[i] = {i, 3 * i + 1, i & 6};
  for (const std::size_t count : {0, 1, 2, 3, 5, 8, 17}) {
    expect_twins([&](const ShapesLibrary& s) { return s.records(records.data(), count, record_pending); }, 1,
                 "records over " + std::to_string(count));
    const std::size_t calls = (count + 4) / 5;  // keys 0, 5, 10, 15
    expect_twins([&](const ShapesLibrary& s) { return s.records_calling(records.data(), count, record_pending); },
                 calls, "records_calling over " + std::to_string(count));
  }
}

}  // namespace
