// A deliberately plain second implementation of the solver, written from the
// description of the algorithm step by step with standard containers (a hash
// map for the clause positions, the assignment read for every break count,
// variable indices in the candidate list), for comparison with the module's
// solver on many formulas.  Alongside, it models the solver's allocations:
// the size of every list it creates, grows and releases, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/common/formulas.hpp"

namespace tests::solver {

// One call of the shared allocator as the solver makes it.  `live_before` is
// the number of bytes held just before the call (what the memory counters'
// peak is taken from).
struct AllocationEvent {
  enum class Kind { allocate, reallocate, release };
  Kind kind;
  std::uint64_t old_bytes;  // reallocate and release
  std::uint64_t new_bytes;  // allocate and reallocate
  std::int64_t live_before;
  bool operator==(const AllocationEvent&) const = default;
};

struct ReferenceRun {
  std::vector<std::vector<std::uint8_t>> recordings;
  bool faulted = false;        // a literal out of range ended the call
  bool unsatisfiable = false;  // simplification gave up
  std::uint64_t flips = 0;
  std::uint64_t words_drawn = 0;  // 32-bit stream words consumed
  // Allocations and reallocations (releases are reflected in live_before).
  std::vector<AllocationEvent> growth_events;
  std::int64_t total_bytes = 0;  // what __total_memory_usage would show
  std::int64_t peak_bytes = 0;   // what __max_memory_usage would show
  std::int64_t final_bytes = 0;  // live at the end: 0 unless something leaked
  std::vector<std::vector<std::int32_t>> work_clauses;
};

struct ReferenceOptions {
  // Replaces the solver's 35-per-variable flip limit when set.
  std::optional<std::uint64_t> flip_limit;
};

ReferenceRun reference_solve(const host::Formula& formula, const Seed& seed, const ReferenceOptions& options = {});

}  // namespace tests::solver
