// Test helper: runs the module once on a DIMACS file (its `c seed` comment
// gives the seed) and prints each recorded solution as a line of 0s and 1s,
// then the call's metering figures.  The determinism test runs it in
// separate processes and compares what they print.
#include <cstdio>
#include <exception>

#include "tests/solver/module_runs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.cnf\n", argv[0]);
    return 2;
  }
  try {
    tests::Seed seed{};
    const host::Formula formula = tests::solver::read_dimacs(argv[1], &seed);
    const host::CallResult result = tests::solver::run_module(formula, seed);
    for (const auto& solution : result.solutions) std::printf("%s\n", tests::bit_string(solution).c_str());
    std::printf("ok %d fuel %lld signature %llu memory %lld %lld %lld\n", result.ok ? 1 : 0,
                static_cast<long long>(result.fuel_used()), static_cast<unsigned long long>(result.runtime_signature),
                static_cast<long long>(result.curr_memory_usage), static_cast<long long>(result.total_memory_usage),
                static_cast<long long>(result.max_memory_usage));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
