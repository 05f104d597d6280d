#include "host/results/batch_completeness.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

std::uint64_t count_of(const std::vector<IndexRange>& ranges) {
  std::uint64_t count = 0;
  for (const IndexRange& range : ranges) count += range.last - range.first + 1;
  return count;
}

}  // namespace

void check_one_batch(const std::vector<RunFacts>& runs) {
  for (const RunFacts& run : runs) {
    const RunFacts& first = runs.front();
    if (run.batch_id == first.batch_id && run.batch_runs == first.batch_runs) continue;
    throw HostError(fmt::format(
        "the result lines are of different batches: {} is of batch {} ({} runs), {} of batch {} ({} runs); the "
        "shards of one batch differ only in --shard, --jobs and --out",
        first.origin, first.batch_id, first.batch_runs, run.origin, run.batch_id, run.batch_runs));
  }
}

std::vector<IndexRange> missing_runs(const std::vector<RunFacts>& runs) {
  if (runs.empty()) return {};
  std::vector<std::uint64_t> present;
  present.reserve(runs.size());
  for (const RunFacts& run : runs) present.push_back(run.index);
  std::sort(present.begin(), present.end());
  std::vector<IndexRange> missing;
  std::uint64_t next = 0;  // the lowest index not yet accounted for
  for (const std::uint64_t index : present) {
    if (index > next) missing.push_back({next, index - 1});
    next = std::max(next, index + 1);
  }
  const std::uint64_t total = runs.front().batch_runs;
  if (next < total) missing.push_back({next, total - 1});
  return missing;
}

std::string format_index_ranges(const std::vector<IndexRange>& ranges, std::size_t max_items) {
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i == max_items) {
      const std::vector<IndexRange> rest(ranges.begin() + static_cast<std::ptrdiff_t>(i), ranges.end());
      text += fmt::format(", ... ({} more runs)", count_of(rest));
      break;
    }
    if (i > 0) text += ", ";
    text += fmt::format("{}", ranges[i].first);
    if (ranges[i].last > ranges[i].first) text += fmt::format("-{}", ranges[i].last);
  }
  return text;
}

std::string describe_missing_runs(const std::vector<RunFacts>& runs, const std::vector<IndexRange>& missing) {
  std::string text = fmt::format("{} of {} runs of batch {} are missing: indices {}", count_of(missing),
                                 runs.front().batch_runs, runs.front().batch_id, format_index_ranges(missing));
  std::optional<std::uint64_t> count = runs.front().shard_count;
  for (const RunFacts& run : runs) {
    if (run.shard_count != count) count.reset();
  }
  // Naming the shards helps as long as there are not too many to list.
  if (count && *count > 1 && *count <= 64) {
    std::set<std::uint64_t> shards;
    for (const IndexRange& range : missing) {
      for (std::uint64_t index = range.first; index <= range.last && shards.size() < *count; ++index) {
        shards.insert(index % *count);
      }
    }
    std::string named;
    for (const std::uint64_t shard : shards) {
      named += fmt::format("{}{}/{}", named.empty() ? "" : ", ", shard, *count);
    }
    text += " (shard" + std::string(shards.size() > 1 ? "s " : " ") + named + ")";
  }
  return text + "; run them with bench --resume on their shards' result files";
}

}  // namespace host
