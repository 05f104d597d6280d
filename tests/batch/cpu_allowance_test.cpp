// The CPUs a batch may use: a cgroup's CPU quota read from fixture files
// laid out as the kernel mounts the hierarchies (never the machine's own),
// the default number of jobs it gives, and the check of the CPUs --pin hands
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "host/batch/cpu_allowance.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

struct QuotaCase {
  std::string name;
  std::map<std::string, std::string> files;  // path below the fixture's root -> content
  std::string self_cgroup;                   // the text of /proc/self/cgroup
  std::optional<double> cpus;                // the quota found, none for no quota
  std::string source_part = "";              // a part of the source the header names

  friend void PrintTo(const QuotaCase& entry, std::ostream* out) { *out << entry.name; }
};

class CpuQuotaTest : public testing::TestWithParam<QuotaCase> {
 protected:
  tests::TempFolder root_{"cpu_allowance_test"};
};

TEST_P(CpuQuotaTest, ReadsTheTightestQuotaOnTheWayUp) {
  // The hierarchy's root one level down, so that a path climbing out of it
  // still lands in the test's own folder.
  const std::filesystem::path root = root_.path() / "root";
  std::filesystem::create_directories(root);
  for (const auto& [name, content] : GetParam().files) {
    const std::filesystem::path file = root / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
  const auto quota = host::cpu_quota(root, GetParam().self_cgroup);
  ASSERT_EQ(quota.has_value(), GetParam().cpus.has_value()) << (quota ? quota->source : "no quota");
  if (!quota) return;
  EXPECT_DOUBLE_EQ(quota->cpus, *GetParam().cpus);
  EXPECT_NE(quota->source.find(GetParam().source_part), std::string::npos) << quota->source;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuQuotaTest,
    testing::Values(
        QuotaCase{"V2OwnCgroup", {{"job/cpu.max", "200000 100000\n"}}, "0::/job\n", 2.0, "job/cpu.max \"200000"},
        QuotaCase{"V2NoQuota", {{"job/cpu.max", "max 100000\n"}}, "0::/job\n", std::nullopt},
        QuotaCase{"V2ParentIsTighter",
                  {{"slice/cpu.max", "150000 100000\n"}, {"slice/job/cpu.max", "400000 100000\n"}},
                  "0::/slice/job\n",
                  1.5,
                  "slice/cpu.max"},
        QuotaCase{"V2RootOfANamespace", {{"cpu.max", "50000 100000\n"}}, "0::/\n", 0.5},
        QuotaCase{"V2Malformed", {{"job/cpu.max", "lots 100000\n"}}, "0::/job\n", std::nullopt},
        QuotaCase{"V2ZeroPeriod", {{"job/cpu.max", "100000 0\n"}}, "0::/job\n", std::nullopt},
        QuotaCase{"V2NoFile", {}, "0::/job\n", std::nullopt},
        QuotaCase{"V2PathClimbingOutIsNotFollowed",
                  {{"cpu.max", "max 100000\n"}, {"../outside/cpu.max", "100000 100000\n"}},
                  "0::/../outside\n",
                  std::nullopt},
        QuotaCase{"V1CpuAndCpuacct",
                  {{"cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                  "4:memory:/job\n3:cpu,cpuacct:/job\n",
                  3.0,
                  "cpu.cfs_quota_us 300000"},
        QuotaCase{"V1CpuAlone",
                  {{"cpu/job/cpu.cfs_quota_us", "250000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
                  "1:cpu:/job\n",
                  2.5},
        QuotaCase{"V1Unlimited",
                  {{"cpu/job/cpu.cfs_quota_us", "-1\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
                  "1:cpu:/job\n",
                  std::nullopt},
        QuotaCase{"V1OtherControllersOnly",
                  {{"memory/job/cpu.cfs_quota_us", "100000\n"}, {"memory/job/cpu.cfs_period_us", "100000\n"}},
                  "4:memory:/job\n",
                  std::nullopt},
        QuotaCase{"HybridTakesTheTighter",
                  {{"job/cpu.max", "400000 100000\n"},
                   {"cpu/job/cpu.cfs_quota_us", "200000\n"},
                   {"cpu/job/cpu.cfs_period_us", "100000\n"}},
                  "1:cpu:/job\n0::/job\n",
                  2.0,
                  "cfs_quota_us"}),
    [](const auto& info) { return info.param.name; });

struct JobsCase {
  std::string name;
  std::size_t allowed;
  std::optional<double> quota_cpus;
  unsigned jobs;
  std::string reason_part;

  friend void PrintTo(const JobsCase& entry, std::ostream* out) { *out << entry.name; }
};

class DefaultJobsTest : public testing::TestWithParam<JobsCase> {};

TEST_P(DefaultJobsTest, TakesTheAllowedCpusLoweredToTheQuotasWholeCpus) {
  std::optional<host::CpuQuota> quota;
  if (GetParam().quota_cpus) quota = host::CpuQuota{*GetParam().quota_cpus, "FIXTURE"};
  const host::DefaultJobs chosen = host::default_jobs(GetParam().allowed, quota);
  EXPECT_EQ(chosen.jobs, GetParam().jobs);
  EXPECT_NE(chosen.reason.find(GetParam().reason_part), std::string::npos) << chosen.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultJobsTest,
                         testing::Values(JobsCase{"NoQuota", 4, std::nullopt, 4, "the 4 CPU(s) this process"},
                                         JobsCase{"QuotaBelow", 8, 2.0, 2, "CPU quota of 2 CPU(s) (FIXTURE)"},
                                         JobsCase{"FractionRoundsDown", 8, 2.5, 2, "quota of 2.5"},
                                         JobsCase{"BelowOneCpuStillOneJob", 8, 0.5, 1, "quota of 0.5"},
                                         JobsCase{"QuotaAboveTheAffinity", 4, 16.0, 4, "the 4 CPU(s)"}),
                         [](const auto& info) { return info.param.name; });

TEST(CpuAllowance, TheAffinityListsTheCpusThisProcessMayRunOn) {
  const std::vector<int> cpus = host::allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_TRUE(std::is_sorted(cpus.begin(), cpus.end()));
  // Each allowed CPU can be set, and the process keeps its affinity after the check.
  EXPECT_FALSE(host::first_unpinnable_cpu(cpus));
  EXPECT_EQ(host::allowed_cpus(), cpus);
}

TEST(CpuAllowance, ACpuThatCannotBeSetIsNamedWithItsReason) {
  const std::vector<int> cpus = host::allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  // No machine here has CPU 1023 or CPU -1 in this process's set.
  for (const int absent : {1023, -1}) {
    const auto refused = host::first_unpinnable_cpu({cpus.front(), absent});
    ASSERT_TRUE(refused) << absent;
    EXPECT_EQ(refused->first, absent);
    EXPECT_FALSE(refused->second.empty());
  }
  EXPECT_EQ(host::allowed_cpus(), cpus);
}

}  // namespace
