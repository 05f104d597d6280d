#include "host/cli/process_start.hpp"

#include <time.h>

#include <chrono>

namespace cli {
namespace {

double cpu_seconds_at_main = 0;
std::chrono::steady_clock::time_point main_entered;

}  // namespace

void note_main_entered() {
  main_entered = std::chrono::steady_clock::now();
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) == 0) {
    cpu_seconds_at_main = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
}

double seconds_before_main() { return cpu_seconds_at_main; }

double seconds_since_main_entered() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - main_entered).count();
}

}  // namespace cli
