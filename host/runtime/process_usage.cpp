#include "host/runtime/process_usage.hpp"

#include <sys/resource.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace host {
namespace {

double clock_seconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

std::optional<double> process_cpu_seconds(pid_t pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return std::nullopt;
  const double seconds = clock_seconds(clock);
  if (seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<std::uint64_t> process_resident_bytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The status file is a couple of kilobytes; VmRSS comes in its first half.
  char buffer[8192];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view text(buffer, size);
  static constexpr std::string_view kLabel = "\nVmRSS:";
  const std::size_t label = text.find(kLabel);
  if (label == std::string_view::npos) return std::nullopt;  // a zombie has no VmRSS line
  std::size_t at = label + kLabel.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t kilobytes = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), kilobytes);
  if (error != std::errc() || end == text.data() + at) return std::nullopt;
  return kilobytes * 1024;
}

double own_cpu_seconds() {
  const double seconds = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
  return seconds < 0 ? 0 : seconds;
}

CpuTimes own_cpu_times() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return {timeval_seconds(usage.ru_utime), timeval_seconds(usage.ru_stime)};
}

}  // namespace host
