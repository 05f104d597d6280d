// When a batch warns that its jobs could exhaust the machine: the jobs times
// the likely size of a run, which is the smaller of the cap and what the
// largest challenge needs.
#include "host/batch/memory_budget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct BudgetCase {
  std::string name;
  std::uint64_t jobs, variables, clauses, cap, machine;
  bool warns;
};

class MemoryBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(MemoryBudget, WarnsOnlyWhenTheLikelySizesExceedTheMachine) {
  const BudgetCase& c = GetParam();
  const std::uint64_t likely = host::likely_run_bytes(c.variables, c.clauses, c.cap);
  EXPECT_LE(likely, c.cap);
  const auto warning = host::memory_warning(c.jobs, likely, c.cap, c.machine);
  EXPECT_EQ(warning.has_value(), c.warns) << warning.value_or("");
  if (warning) EXPECT_NE(warning->find(std::to_string(c.jobs) + " job(s) at once"), std::string::npos) << *warning;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBudget,
    testing::Values(
        // 1000 variables at ratio 6: a few megabytes a run, whatever the cap.
        BudgetCase{"SmallRunsUnderTheDefaultCap", 64, 1000, 6000, 4 * kGiB, 8 * kGiB, false},
        BudgetCase{"BigRunsUnderTheDefaultCap", 16, 100'000'000, 420'000'000, 4 * kGiB, 32 * kGiB, true},
        BudgetCase{"BigRunsFewJobs", 4, 100'000'000, 420'000'000, 4 * kGiB, 32 * kGiB, false},
        BudgetCase{"BigRunsASmallCap", 16, 100'000'000, 420'000'000, 100'000'000, 8 * kGiB, false},
        BudgetCase{"HugeHeaderNoCap", 2, 400'000'000'000, 0, UINT64_MAX, 64 * kGiB, true},
        BudgetCase{"CountsBeyond64BitsStayAtTheCap", 1, UINT64_MAX, UINT64_MAX, 4 * kGiB, 8 * kGiB, false}),
    [](const testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

}  // namespace
