// How many CPUs a batch may use: the CPUs the process may run on (its
// affinity, as taskset, a cpuset cgroup or a Slurm allocation set it),
// lowered by a CPU quota of its cgroup where one applies (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us, in its own cgroup or
// any above it).  The default number of jobs, and the CPUs --pin hands out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// The CPUs this process may run on, in increasing order (sched_getaffinity).
std::vector<int> allowed_cpus();

// The first of `cpus` that this thread cannot be set to run on, with the
// system's reason; the thread's affinity is as before afterwards.
std::optional<std::pair<int, std::string>> first_unpinnable_cpu(const std::vector<int>& cpus);

struct CpuQuota {
  double cpus = 0;     // quota over period: 1.5 is one and a half CPUs of time per period
  std::string source;  // the file and its text, for the header
};

// The tightest CPU quota of the cgroup that `self_cgroup` (the text of
// /proc/self/cgroup) names, read from the hierarchy mounted at
// `cgroup_root`; none when no cgroup on the way up to the root has one.
// Unreadable or malformed files count as no quota.
std::optional<CpuQuota> cpu_quota(const std::filesystem::path& cgroup_root, std::string_view self_cgroup);

struct DefaultJobs {
  unsigned jobs = 1;
  std::string reason;  // where the number came from, in words
};

// The allowed CPUs, lowered to the quota's whole CPUs (at least one).
DefaultJobs default_jobs(std::size_t allowed, const std::optional<CpuQuota>& quota);

// default_jobs for this process, from its affinity and its cgroup's files.
DefaultJobs default_jobs_here();

}  // namespace host
