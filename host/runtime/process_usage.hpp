// What a running process uses, read while it runs, for the limits on a
// call's process: its CPU time from its CPU-time clock, its resident set
// from /proc/PID/status (VmRSS), as runsolver-style tools sample it.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace host {

// User + system CPU seconds of process `pid` so far; none once it has been
// reaped or when its clock cannot be read.
std::optional<double> process_cpu_seconds(pid_t pid);

// The resident set of process `pid` in bytes (VmRSS); none once it has
// ended or when the file cannot be read.
std::optional<std::uint64_t> process_resident_bytes(pid_t pid);

// The CPU seconds of the calling process so far.
double own_cpu_seconds();

// The user and system CPU seconds of the calling process so far.
struct CpuTimes {
  double user = 0;
  double system = 0;
};
CpuTimes own_cpu_times();

// A rusage time in seconds.
inline double timeval_seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

}  // namespace host
