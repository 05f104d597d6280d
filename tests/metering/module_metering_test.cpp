// Metering of the real module, loaded by the host runtime: reproducible
// figures across runs and processes, exact sums over concurrent threads, the
// help export's own (empty) charge, and the exported symbol surface.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "metering/export_names.hpp"
#include "tests/metering/metered_run.hpp"

namespace {

using metering_test::kLargeBudget;
using metering_test::kStartSignature;
using metering_test::Metering;

Metering run_once(const host::ModuleHandle& module, const host::ChallengeLayout& layout) {
  const metering_test::MeteredRun run = metering_test::run_once(module, layout);
  EXPECT_TRUE(run.ok) << run.error_message;
  return run.metering;
}

class ModuleMetering : public ::testing::Test {
 protected:
  host::ModuleHandle module{BRENMAR_MODULE_PATH};
  host::Formula formula = metering_test::small_formula();
  host::ChallengeLayout layout{formula, metering_test::small_seed()};
};

TEST_F(ModuleMetering, RepeatedRunsMeterIdentically) {
  const Metering first = run_once(module, layout);
  EXPECT_GE(first.fuel_used, 1);
  EXPECT_NE(first.signature_change, 0u);
  EXPECT_GE(first.total_memory, 1);
  for (int run = 1; run < 10; ++run) EXPECT_EQ(run_once(module, layout), first) << "run " << run;
}

// The same call made by the helper program in a fresh process of its own.
Metering run_in_fresh_process() {
  const std::string command = std::string("'") + METERING_RUN_REPORTER_PATH + "' '" + BRENMAR_MODULE_PATH + "'";
  std::fflush(stdout);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) ADD_FAILURE() << "cannot run " << command;
  std::optional<Metering> reported;
  char line[512];
  while (child != nullptr && std::fgets(line, sizeof line, child) != nullptr) {
    if (!reported) reported = metering_test::parse_metering_line(line);
  }
  if (child != nullptr) EXPECT_EQ(pclose(child), 0);
  EXPECT_TRUE(reported.has_value()) << "the child process reported no run";
  return reported.value_or(Metering{});
}

TEST_F(ModuleMetering, SeparateProcessesMeterIdentically) {
  const Metering here = run_once(module, layout);
  for (int process = 0; process < 3; ++process) EXPECT_EQ(run_in_fresh_process(), here) << "process " << process;
}

// ---- Concurrent calls --------------------------------------------------------

ErrorHandle ignore_solution(void*, const Solution*) { return nullptr; }
constexpr SolutionCallbackOps kIgnoreSolutions = {nullptr, 0, 1, nullptr, nullptr, ignore_solution};

// `threads` host threads each run the challenge once, all at the same time,
// under one budget and from one starting signature.
Metering run_concurrently(const host::ModuleHandle& module, const Challenge& challenge, int threads) {
  const host::ModuleCounters& counters = module.counters();
  *counters.fuel_remaining = kLargeBudget;
  *counters.runtime_signature = kStartSignature;
  *counters.curr_memory_usage = 0;
  *counters.total_memory_usage = 0;
  *counters.max_memory_usage = 0;
  std::atomic<int> waiting{threads};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const OwnedText absent{OWNED_TEXT_ABSENT, nullptr, 0};
      ErrorHandle error = module.entry_point()(&challenge, SolutionCallback{nullptr, &kIgnoreSolutions}, &absent);
      if (error != nullptr) {
        failures.fetch_add(1);
        error->ops->release(error);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  return {kLargeBudget - *counters.fuel_remaining, *counters.runtime_signature ^ kStartSignature,
          *counters.curr_memory_usage, *counters.total_memory_usage, *counters.max_memory_usage};
}

// Each thread meters its own run into the shared counters: fuel and memory
// add up exactly, and the signature follows XOR, so an even number of equal
// runs cancels.
TEST_F(ModuleMetering, ConcurrentThreadsAddUpExactly) {
  const Metering one = run_concurrently(module, *layout.challenge(), 1);
  ASSERT_NE(one.signature_change, 0u);
  for (const int threads : {2, 3, 4}) {
    SCOPED_TRACE(threads);
    const Metering many = run_concurrently(module, *layout.challenge(), threads);
    EXPECT_EQ(many.fuel_used, threads * one.fuel_used);
    EXPECT_EQ(many.signature_change, threads % 2 == 0 ? 0u : one.signature_change);
    EXPECT_EQ(many.total_memory, threads * one.total_memory);
    EXPECT_EQ(many.curr_memory, threads * one.curr_memory);
  }
}

// ---- help ----------------------------------------------------------------------

// The exported help only calls the solver's help routine: its own block charges
// nothing, so its machine code holds no thread-local access (no step), just
// the call and the commit.
TEST(ModuleHelp, ExportHasNoStepOfItsOwn) {
  const std::string command =
      std::string("objdump -d --no-show-raw-insn --disassemble=help '") + BRENMAR_MODULE_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) listing += line;
  ASSERT_EQ(pclose(pipe), 0) << command;
  const auto body = listing.find("<help>:");
  ASSERT_NE(body, std::string::npos) << listing;
  const std::string help_code = listing.substr(body);
  EXPECT_EQ(help_code.find("%fs:"), std::string::npos) << help_code;
  EXPECT_EQ(help_code.find("tpidr_el0"), std::string::npos) << help_code;
  EXPECT_NE(help_code.find("<__commit_tls>"), std::string::npos) << help_code;
}

// What a help call meters is the solver's help routine alone (its output calls
// go to the C library, which is not metered): the same fuel and constants on
// every call, so two calls leave the signature where it was.
TEST(ModuleHelp, EveryCallMetersTheSameAndWritesOneLine) {
  host::ModuleHandle module(BRENMAR_MODULE_PATH);
  const host::ModuleCounters counters = module.counters();
  std::fflush(stdout);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    *counters.fuel_remaining = kLargeBudget;
    *counters.runtime_signature = kStartSignature;
    module.help()();
    const std::int64_t after_one = *counters.fuel_remaining;
    const std::uint64_t signature_one = *counters.runtime_signature;
    module.help()();
    std::printf("help-metering %" PRId64 " %" PRId64 " %" PRIu64 " %" PRIu64 "\n", kLargeBudget - after_one,
                after_one - *counters.fuel_remaining, signature_one, *counters.runtime_signature);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  const std::string lines = std::string(BRENMAR_HELP_LINE) + BRENMAR_HELP_LINE;
  ASSERT_EQ(output.substr(0, lines.size()), lines) << output;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::uint64_t signature_one = 0;
  std::uint64_t signature_two = 0;
  ASSERT_EQ(std::sscanf(output.c_str() + lines.size(), "help-metering %" SCNd64 " %" SCNd64 " %" SCNu64 " %" SCNu64,
                        &first, &second, &signature_one, &signature_two),
            4)
      << output;
  EXPECT_GE(first, 1);
  EXPECT_EQ(second, first);
  EXPECT_NE(signature_one, kStartSignature);
  EXPECT_EQ(signature_two, kStartSignature);
}

// ---- Exported symbols --------------------------------------------------------

std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  const std::string command = "nm -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> names;
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(ModuleSymbols, MeteredModuleExportsExactlyTheListedNames) {
  const std::set<std::string> listed(metering::kModuleExports.begin(), metering::kModuleExports.end());
  EXPECT_EQ(defined_dynamic_symbols(BRENMAR_MODULE_PATH), listed);
  EXPECT_EQ(defined_dynamic_symbols(BRENMAR_UNMETERED_MODULE_PATH), listed);
}

}  // namespace
