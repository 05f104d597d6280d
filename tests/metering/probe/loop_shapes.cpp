// Loops of the shapes whose metering the placement sums up in other places
// than their blocks, built twice like the module (once per placement) and
// compared by loop_shape_twins_test.cpp.  `observe` is the host's: it reads
// the pending accumulators, so each call checks them where a callee would
// see them.  Every loop walks a pointer or a counter by a fixed stride, so
// the placement counts its iterations from that variable, where the stride
// allows it.
#include <cstddef>
#include <cstdint>

#define SHAPE_EXPORT extern "C" __attribute__((visibility("default"), noinline))

using Observe = void (*)(std::uint64_t);

// Calls out on some iterations only: the iterations so far are counted at
// each call inside the loop, and those after the last call at its exit.
SHAPE_EXPORT std::uint64_t shape_calls_sometimes(const std::uint64_t* values, std::size_t count, Observe observe) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (const std::uint64_t* at = values; at != values + count; ++at) {
    if (*at % 5 == 0) observe(*at);
    sum += *at ^ (sum >> 3);
  }
  return sum;
}

// Leaves from the middle of an iteration as well as from its end.
SHAPE_EXPORT std::uint64_t shape_leaves_early(const std::uint64_t* values, std::size_t count, std::uint64_t stop) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] == stop) break;
    sum = sum * 3 + values[i];
  }
  return sum;
}

// An inner loop left once per row, and a call only after all rows: the
// rows' iterations are summed and tallied once, before the call.
SHAPE_EXPORT std::uint64_t shape_rows(const std::uint64_t* values, std::size_t rows, std::size_t width,
                                      Observe observe) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t* row = values + r * width;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
    for (const std::uint64_t* at = row; at != row + width; ++at) sum = (sum << 1) ^ *at;
  }
  observe(sum);
  return sum;
}

// Calls out on some iterations of an inner loop, and leaves it early on
// others; the outer loop observes nothing of its own.
SHAPE_EXPORT std::uint64_t shape_rows_calling(const std::uint64_t* values, std::size_t rows, std::size_t width,
                                              Observe observe) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (std::size_t r = 0; r < rows; ++r) {
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint64_t value = values[r * width + k];
      if (value == 0) break;
      if (value % 7 == 0) observe(value);
      sum += value;
    }
  }
  return sum;
}

struct Stop {
  std::uint64_t value;
};

// A call inside the loop that may throw: the loop is left by unwinding from
// it, and the handler observes what is pending then.
SHAPE_EXPORT std::uint64_t shape_unwinds(const std::uint64_t* values, std::size_t count, std::uint64_t stop,
                                         Observe observe) {
  std::uint64_t sum = 0;
  try {
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
    for (std::size_t i = 0; i < count; ++i) {
      if (values[i] % 4 == 0) {
        observe(values[i]);
        if (values[i] == stop) throw Stop{values[i]};
      }
      sum += values[i];
    }
  } catch (const Stop& reached) {
    observe(reached.value + sum);
  }
  return sum;
}

// Records of 12 bytes, walked by a pointer: a stride that is no power of
// two, so the distance walked gives no iteration count by a shift, and the
// placement must keep a step on every iteration.  The first loop is a single
// block and calls only after it; the second calls out on some iterations.
struct Record {
  std::uint32_t key;
  std::uint32_t weight;
  std::uint32_t flags;
};
static_assert(sizeof(Record) == 12);

SHAPE_EXPORT std::uint64_t shape_records(const Record* records, std::size_t count, Observe observe) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (const Record* at = records; at != records + count; ++at) sum = sum * 5 + (at->key ^ at->weight) + at->flags;
  observe(sum);
  return sum;
}

SHAPE_EXPORT std::uint64_t shape_records_calling(const Record* records, std::size_t count, Observe observe) {
  std::uint64_t sum = 0;
#pragma clang loop unroll(disable) vectorize(disable) interleave(disable)
  for (const Record* at = records; at != records + count; ++at) {
    if (at->key % 5 == 0) observe(at->key);
    sum += at->weight ^ (sum >> 3);
  }
  return sum;
}
