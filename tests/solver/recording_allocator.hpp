// The shared allocator for the unit tests, which link the solver's static
// libraries directly: it serves the module's imports from malloc and records
// every allocation and reallocation with the bytes held before it, so the
// solver's allocation sequence can be compared with the model's.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/solver/reference_solver.hpp"

namespace tests::solver {

struct AllocatorRecord {
  std::vector<AllocationEvent> growth_events;
  std::int64_t live_bytes = 0;
  std::uint64_t live_blocks = 0;
  std::uint64_t mismatched_releases = 0;  // a release whose size or block does not match
  std::uint64_t zero_size_requests = 0;
};

// Starts a fresh record (blocks held from before stay outside it).
void start_recording();
AllocatorRecord stop_recording();

}  // namespace tests::solver
