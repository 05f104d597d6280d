// One workload, one call, one module: the program that instruction counters
// (valgrind --tool=callgrind) run, once per module, to compare the metered
// module's instruction count with the unmetered one's.
//
//   metering_overhead_driver MODULE.so search NUM_VARIABLES
//   metering_overhead_driver MODULE.so parse TEXT_BYTES
//
// Prints the fuel used, and the wall time and the calling thread's CPU time
// of the call alone (on a loaded machine the CPU time is the steadier one).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "overhead_workloads.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE.so (search NUM_VARIABLES | parse TEXT_BYTES)\n", argv[0]);
    return 2;
  }
  try {
    const host::ModuleHandle module(argv[1]);
    const std::string workload = argv[2];
    const auto size = std::strtoull(argv[3], nullptr, 10);
    std::int64_t fuel = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    auto thread_cpu = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    };
    auto timed = [&](auto&& call) {
      const double cpu_start = thread_cpu();
      const auto start = std::chrono::steady_clock::now();
      call();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu_seconds = thread_cpu() - cpu_start;
    };
    if (workload == "search") {
      const auto generated = metering_bench::search_challenge(size);
      const Challenge challenge = generated.view();
      timed([&] { fuel = metering_bench::call_once(module, challenge, nullptr); });
    } else if (workload == "parse") {
      const std::string text = metering_bench::hyperparameter_text(size);
      const Challenge empty{{0, reinterpret_cast<void*>(8), 0}, {}, 0};
      timed([&] { fuel = metering_bench::call_once(module, empty, &text); });
    } else {
      std::fprintf(stderr, "unknown workload '%s'\n", workload.c_str());
      return 2;
    }
    std::printf("%s %s %llu: fuel used %lld, %.6f s, %.6f s cpu\n", argv[1], workload.c_str(),
                static_cast<unsigned long long>(size), static_cast<long long>(fuel), seconds, cpu_seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
