#include "host/runtime/memory_cgroup.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool has_word(const std::string& text, std::string_view word) {
  std::istringstream words(text);
  for (std::string each; words >> each;) {
    if (each == word) return true;
  }
  return false;
}

// Writes `text` to a cgroup file whole; the errno of a failure, else 0.
int write_cgroup_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  const int error = wrote == static_cast<ssize_t>(text.size()) ? 0 : (wrote < 0 ? errno : EIO);
  ::close(fd);
  return error;
}

}  // namespace

MemoryCgroupPlace find_memory_cgroup(const std::filesystem::path& cgroup2_root, std::string_view self_cgroup) {
  std::istringstream lines{std::string(self_cgroup)};
  std::optional<std::string> own;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  if (!own) return {std::nullopt, "the tool is in no cgroup v2 hierarchy"};
  std::filesystem::path relative = std::filesystem::path(*own).relative_path().lexically_normal();
  if (!relative.empty() && *relative.begin() == "..") return {std::nullopt, "the tool's cgroup is outside the mount"};
  const std::filesystem::path folder = relative.empty() || relative == "." ? cgroup2_root : cgroup2_root / relative;
  const std::filesystem::path subtree = folder / "cgroup.subtree_control";
  if (::access(subtree.c_str(), W_OK) != 0) {
    return {std::nullopt, fmt::format("{} is not writable (no delegation)", subtree.string())};
  }
  if (!has_word(read_text(folder / "cgroup.controllers"), "memory")) {
    return {std::nullopt, fmt::format("the memory controller is not delegated to {}", folder.string())};
  }
  if (!has_word(read_text(subtree), "memory")) {
    if (const int error = write_cgroup_file(subtree, "+memory"); error != 0) {
      return {std::nullopt,
              fmt::format("cannot enable the memory controller in {}: {}", subtree.string(), std::strerror(error))};
    }
  }
  return {folder, ""};
}

const MemoryCgroupPlace& memory_cgroup_here() {
  static const MemoryCgroupPlace place = [] {
    struct statfs mount {};
    if (::statfs("/sys/fs/cgroup", &mount) != 0 || mount.f_type != CGROUP2_SUPER_MAGIC) {
      return MemoryCgroupPlace{std::nullopt, "/sys/fs/cgroup is no cgroup v2 mount"};
    }
    return find_memory_cgroup("/sys/fs/cgroup", read_text("/proc/self/cgroup"));
  }();
  return place;
}

RunMemoryCgroup::RunMemoryCgroup(const std::filesystem::path& parent, std::uint64_t limit_bytes) {
  static std::atomic<std::uint64_t> made{0};
  path_ = parent / fmt::format("sat-host-{}-{}", ::getpid(), made++);
  if (::mkdir(path_.c_str(), 0755) != 0) {
    const int error = errno;
    path_.clear();
    throw HostError(
        fmt::format("cannot make the run's memory cgroup under {}: {}", parent.string(), std::strerror(error)));
  }
  int error = write_cgroup_file(path_ / "memory.max", std::to_string(limit_bytes));
  // Swapped-out pages would escape the limit.
  if (error == 0 && std::filesystem::exists(path_ / "memory.swap.max")) {
    error = write_cgroup_file(path_ / "memory.swap.max", "0");
  }
  if (error == 0) {
    procs_fd_ = ::open((path_ / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs_fd_ < 0) error = errno;
  }
  if (error != 0) {
    ::rmdir(path_.c_str());
    throw HostError(fmt::format("cannot limit the run's memory cgroup {}: {}", path_.string(), std::strerror(error)));
  }
}

RunMemoryCgroup::~RunMemoryCgroup() {
  if (procs_fd_ >= 0) ::close(procs_fd_);
  // Empty once its process is reaped.
  if (!path_.empty()) ::rmdir(path_.c_str());
}

bool RunMemoryCgroup::join() const { return ::write(procs_fd_, "0", 1) == 1; }

bool RunMemoryCgroup::oom_killed() const {
  std::istringstream events(read_text(path_ / "memory.events"));
  for (std::string key; events >> key;) {
    std::uint64_t count = 0;
    if (!(events >> count)) break;
    if (key == "oom_kill" && count > 0) return true;
  }
  return false;
}

}  // namespace host
