// Whether a set of result lines is one whole batch: every line of the same
// batch (the same batch_id), and every run of it present.  `report` refuses
// a mix of batches and names the runs that a set of shards lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/results/summary.hpp"

namespace host {

// Indices first .. last, both included.
struct IndexRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const IndexRange&) const = default;
};

// A HostError naming two lines of different batches, and their identities,
// when `runs` do not all belong to one batch.
void check_one_batch(const std::vector<RunFacts>& runs);

// The runs of the batch that `runs` (all of one batch) lack, as ascending
// ranges; none for no runs at all.
std::vector<IndexRange> missing_runs(const std::vector<RunFacts>& runs);

// "0, 3-5, 9": at most `max_items` ranges, then ", ... (N more runs)".
std::string format_index_ranges(const std::vector<IndexRange>& ranges, std::size_t max_items = 20);

// What to tell the user about the missing runs of an incomplete batch: how
// many of how many, which, and, when every line names the same shard count
// N (up to 64), the shards (K/N) they belong to.
std::string describe_missing_runs(const std::vector<RunFacts>& runs, const std::vector<IndexRange>& missing);

}  // namespace host
