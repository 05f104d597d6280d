#include "host/batch/cpu_allowance.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace host {
namespace {

// A cgroup file holds a few bytes; more than `most` is not read.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t most = 256) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(most);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<long long> parse_count(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "200000 100000" (quota and period in microseconds) or "max 100000".
std::optional<double> parse_cpu_max(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = parse_count(text.substr(0, space));
  const auto period = parse_count(text.substr(space + 1));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The folder of `cgroup` and each one above it, up to `base`.
std::vector<std::filesystem::path> folders_up(const std::filesystem::path& base, std::string_view cgroup) {
  std::vector<std::filesystem::path> folders;
  std::filesystem::path relative = std::filesystem::path(std::string(cgroup)).relative_path().lexically_normal();
  // A path that climbs out of the hierarchy is not followed.
  if (!relative.empty() && *relative.begin() == "..") relative.clear();
  while (true) {
    folders.push_back(relative.empty() || relative == "." ? base : base / relative);
    if (relative.empty() || relative == "." || !relative.has_parent_path()) break;
    relative = relative.parent_path();
  }
  if (folders.back() != base) folders.push_back(base);
  return folders;
}

void keep_tighter(std::optional<CpuQuota>& best, double cpus, std::string source) {
  if (!best || cpus < best->cpus) best = CpuQuota{cpus, std::move(source)};
}

}  // namespace

std::vector<int> allowed_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::optional<std::pair<int, std::string>> first_unpinnable_cpu(const std::vector<int>& cpus) {
  cpu_set_t before;
  CPU_ZERO(&before);
  if (::sched_getaffinity(0, sizeof before, &before) != 0) {
    return std::pair<int, std::string>(cpus.empty() ? -1 : cpus.front(), std::strerror(errno));
  }
  std::optional<std::pair<int, std::string>> refused;
  for (const int cpu : cpus) {
    cpu_set_t one;
    CPU_ZERO(&one);
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
      refused = std::pair<int, std::string>(cpu, "no such CPU");
      break;
    }
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
      refused = std::pair<int, std::string>(cpu, std::strerror(errno));
      break;
    }
  }
  ::sched_setaffinity(0, sizeof before, &before);
  return refused;
}

std::optional<CpuQuota> cpu_quota(const std::filesystem::path& cgroup_root, std::string_view self_cgroup) {
  std::optional<CpuQuota> best;
  std::istringstream lines{std::string(self_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string hierarchy = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      for (const auto& folder : folders_up(cgroup_root, path)) {
        const auto text = read_small_file(folder / "cpu.max");
        if (!text) continue;
        if (const auto cpus = parse_cpu_max(*text)) {
          keep_tighter(best, *cpus, fmt::format("{} \"{}\"", (folder / "cpu.max").string(), *text));
        }
      }
      continue;
    }
    std::vector<std::string> names;
    std::stringstream list(controllers);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    // Mounted under the list's own name (cpu,cpuacct), often also as cpu.
    for (const std::string& mount : {controllers, std::string("cpu")}) {
      for (const auto& folder : folders_up(cgroup_root / mount, path)) {
        const auto quota_text = read_small_file(folder / "cpu.cfs_quota_us");
        const auto period_text = read_small_file(folder / "cpu.cfs_period_us");
        if (!quota_text || !period_text) continue;
        const auto quota = parse_count(*quota_text);
        const auto period = parse_count(*period_text);
        if (!quota || !period || *quota <= 0 || *period <= 0) continue;  // -1: no quota
        keep_tighter(best, static_cast<double>(*quota) / static_cast<double>(*period),
                     fmt::format("{} {} over cpu.cfs_period_us {}", (folder / "cpu.cfs_quota_us").string(), *quota_text,
                                 *period_text));
      }
    }
  }
  return best;
}

DefaultJobs default_jobs(std::size_t allowed, const std::optional<CpuQuota>& quota) {
  DefaultJobs chosen;
  const std::size_t cpus = std::max<std::size_t>(allowed, 1);
  chosen.jobs = static_cast<unsigned>(std::min<std::size_t>(cpus, 1024));
  chosen.reason = fmt::format("the {} CPU(s) this process may run on (sched_getaffinity)", cpus);
  if (quota) {
    // Whole CPUs only: a job more than the quota's time would share a CPU
    // with the others and slow every run down.
    const auto whole = static_cast<std::size_t>(std::max(1.0, std::floor(quota->cpus)));
    if (whole < chosen.jobs) {
      chosen.jobs = static_cast<unsigned>(whole);
      chosen.reason = fmt::format("a CPU quota of {:g} CPU(s) ({}), below the {} CPU(s) this process may run on",
                                  quota->cpus, quota->source, cpus);
    }
  }
  return chosen;
}

DefaultJobs default_jobs_here() {
  std::string self;
  if (const auto text = read_small_file("/proc/self/cgroup", 1 << 16)) self = *text;
  return default_jobs(allowed_cpus().size(), cpu_quota("/sys/fs/cgroup", self));
}

}  // namespace host
