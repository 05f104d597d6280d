// The resident-set limit enforced by the kernel: a memory cgroup of its own
// for each run's process, below the tool's own cgroup, where cgroup v2
// delegates that cgroup to the tool (a writable cgroup.subtree_control, the
// memory controller available and enabled for its children).  Never in a v1
// hierarchy, and the tool's own process is never moved: where the memory
// controller cannot be enabled for the tool's children (its cgroup holds
// processes and is not the root, say), the limit is enforced by sampling
// VmRSS instead (isolated_call.hpp), and the reason is given.
//
// A run's cgroup charges what its process touches after joining it, not the
// pages it shares with the tool it was forked from; sampling counts those.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct MemoryCgroupPlace {
  std::optional<std::filesystem::path> parent;  // where each run's cgroup is made, when delegated
  std::string reason;                           // why not, when not
};

// The place for `self_cgroup` (the text of /proc/self/cgroup) in the cgroup
// v2 hierarchy mounted at `cgroup2_root`; enables the memory controller for
// its children when it is not yet.
MemoryCgroupPlace find_memory_cgroup(const std::filesystem::path& cgroup2_root, std::string_view self_cgroup);

// find_memory_cgroup for this process (/sys/fs/cgroup when it is a cgroup v2
// mount, else none), found once.
const MemoryCgroupPlace& memory_cgroup_here();

// One run's memory cgroup: made with its limit by the parent before the
// fork, joined by the child first thing, read and removed after the child
// is reaped.
class RunMemoryCgroup {
 public:
  // A HostError when the cgroup cannot be made or limited.
  RunMemoryCgroup(const std::filesystem::path& parent, std::uint64_t limit_bytes);
  ~RunMemoryCgroup();
  RunMemoryCgroup(const RunMemoryCgroup&) = delete;
  RunMemoryCgroup& operator=(const RunMemoryCgroup&) = delete;

  // In the child, after the fork: moves the calling process into the
  // cgroup.  False when it could not.
  bool join() const;
  // After the child is reaped: whether the kernel's OOM killer ended a
  // process of the cgroup.
  bool oom_killed() const;

 private:
  std::filesystem::path path_;
  int procs_fd_ = -1;  // cgroup.procs, opened before the fork
};

}  // namespace host
