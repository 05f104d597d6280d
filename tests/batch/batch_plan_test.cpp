// The plan of a batch, produced run by run: the runs a shard selects, less
// those skipped, in batch order, each with the seed its track and number
// give, and a plan of 2^64 - 1 runs costs nothing to make.
#include "host/batch/batch_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/batch/run_seed.hpp"
#include "host/formats/track_text.hpp"

namespace {

// With two tracks, an index splits into a track (index / seeds) and a run within it (index %
// seeds).
const std::vector<host::Track> kTracks = {{20, 3000}, {30, 4200}};

struct SelectionCase {
  std::string name;
  // Seeds per track, so the whole batch has twice this many runs.
  std::uint64_t seeds;
  host::Shard shard;
  // Indices in the whole batch, not positions within the shard; order does not matter, and indices
  // that the shard does not hold are allowed.
  std::vector<std::uint64_t> skipped;
  std::vector<std::uint64_t> indices;  // what the plan yields, in order
};

class PlanSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(PlanSelection, YieldsTheShardsRunsLessTheSkipped) {
  const SelectionCase& c = GetParam();
  host::BatchPlan plan = host::BatchPlan::generated(kTracks, c.seeds, host::Seed{});
  plan.select_shard(c.shard);
  plan.skip(c.skipped);
  // Stops the test on a wrong size, because the loop would otherwise read past the end of
  // c.indices.
  ASSERT_EQ(plan.size(), c.indices.size());
  for (std::uint64_t position = 0; position < plan.size(); ++position) {
    const host::PlannedChallenge run = plan.at(position);
    EXPECT_EQ(run.index, c.indices[position]) << position;
    // For example, with 5 seeds index 7 is run 2 of the second track.
    const std::string track = host::format_track_text(kTracks[run.index / c.seeds]);
    EXPECT_EQ(run.track, track);
    EXPECT_EQ(run.run, run.index % c.seeds);
    // The expected seed is made from track text and run number alone, so a run keeps its seed
    // whichever shard or resumed batch carries it out.
    EXPECT_EQ(run.seed, host::derive_run_seed(host::Seed{}, track, run.run));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanSelection,
                         testing::Values(SelectionCase{"Whole", 3, {0, 1}, {}, {0, 1, 2, 3, 4, 5}},
                                         SelectionCase{"Shard", 5, {1, 3}, {}, {1, 4, 7}},
                                         SelectionCase{"ShardLessSkipped", 5, {1, 3}, {4}, {1, 7}},
                                         SelectionCase{"SkippedAtBothEnds", 3, {0, 1}, {0, 5, 2}, {1, 3, 4}},
                                         SelectionCase{
                                             "SkippedOutsideTheShardOrBatch", 5, {0, 2}, {1, 3, 99, 4}, {0, 2, 6, 8}},
                                         SelectionCase{"EverythingSkipped", 1, {0, 1}, {0, 1}, {}},
                                         SelectionCase{"MoreShardsThanRuns", 1, {3, 5}, {}, {}}),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(BatchPlan, AsManyRunsAsFitIn64BitsCostNothingToPlan) {
  host::BatchPlan plan = host::BatchPlan::generated({kTracks[0]}, UINT64_MAX, host::Seed{});
  plan.select_shard({2, 3});
  EXPECT_EQ(plan.whole(), UINT64_MAX);
  // 2^64 - 1 is divisible by 3, so the three shards are equally large. Shard 2 starts at index 2
  // and goes up by 3, which puts its last run at 2^64 - 2, the last of the batch.
  EXPECT_EQ(plan.size(), UINT64_MAX / 3);
  EXPECT_EQ(plan.at(plan.size() - 1).index, UINT64_MAX - 1);
  // Two tracks of that many runs do not fit in 64 bits; the plan must throw rather than wrap round
  // to a small count.
  EXPECT_THROW(host::BatchPlan::generated(kTracks, UINT64_MAX, host::Seed{}), host::HostError);
}

}  // namespace
