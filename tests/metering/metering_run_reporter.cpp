// Test helper: loads the module named on the command line, makes the small
// metered call once and prints its figures as one line.  The metering tests
// run it to compare a fresh process's figures with their own.
#include <cstdio>
#include <exception>

#include "host/runtime/module_handle.hpp"
#include "tests/metering/metered_run.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE.so\n", argv[0]);
    return 2;
  }
  try {
    const host::ModuleHandle module(argv[1]);
    const host::Formula formula = metering_test::small_formula();
    const host::ChallengeLayout layout(formula, metering_test::small_seed());
    const metering_test::MeteredRun run = metering_test::run_once(module, layout);
    if (!run.ok) {
      std::fprintf(stderr, "the call returned an error: %s\n", run.error_message.c_str());
      return 1;
    }
    std::printf("%s\n", metering_test::metering_line(run.metering).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
