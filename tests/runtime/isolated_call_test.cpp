// Calls in a child process: every way a child can end, decoded; results as
// large as a million-variable solution, drained without deadlock.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_call.hpp"

namespace {

// Loaded on first use and shared by every test in this process. The pointer is never deleted, so
// the handle's destructor does not run at exit.
const host::ModuleHandle& module() {
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

host::Formula uf20() {
  return host::read_dimacs_file(std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf").formula;
}

// With no clauses every assignment satisfies the formula, so num_variables alone sets the size of
// a solution, and a huge count costs nothing to build here.
host::Formula no_clauses(std::uint64_t num_variables) {
  host::Formula formula;
  formula.num_variables = num_variables;
  return formula;
}

TEST(IsolatedCall, ChildReportsWhatAnInProcessCallReports) {
  const host::Formula formula = uf20();
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::CallOptions options;
  options.hyperparameters = "{}";
  // The child first: it leaves the parent's counters as they were.
  const host::IsolatedRun run = host::call_in_child(module(), *layout.challenge(), options);
  // This call moves the module's signature counter in the test process. Run first, it would hand
  // the child a different starting value, and the signatures compared below would differ.
  const host::CallResult direct = host::call_entry_point(module(), *layout.challenge(), options);
  ASSERT_EQ(run.outcome, host::RunOutcome::completed) << run.failure;
  ASSERT_TRUE(run.result.has_value());
  const host::CallResult& child = *run.result;
  EXPECT_EQ(child.ok, direct.ok);
  EXPECT_EQ(child.solutions, direct.solutions);
  EXPECT_EQ(child.fuel_remaining, direct.fuel_remaining);
  EXPECT_EQ(child.runtime_signature, direct.runtime_signature);
  EXPECT_EQ(child.total_memory_usage, direct.total_memory_usage);
  EXPECT_EQ(child.max_memory_usage, direct.max_memory_usage);
  EXPECT_EQ(child.text_buffer_releases, 1u);
  EXPECT_EQ(run.module_stdout, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(IsolatedCall, ErrorResultCrossesThePipe) {
  // 2^63 is one more than the largest signed 64-bit value, so a solution of one byte per variable
  // cannot be allocated. The module answers with an error result, hence a completed outcome with
  // ok false.
  const host::Formula formula = no_clauses(std::uint64_t{1} << 63);
  const host::ChallengeLayout layout(formula, host::Seed{});
  testing::internal::CaptureStderr();
  const host::IsolatedRun run = host::call_in_child(module(), *layout.challenge(), {});
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(run.outcome, host::RunOutcome::completed) << run.failure;
  EXPECT_FALSE(run.result->ok);
  EXPECT_EQ(run.result->error_message, BRENMAR_PANIC_MESSAGE);
  EXPECT_TRUE(run.result->solutions.empty());
}

TEST(IsolatedCall, MillionVariableSolutionsArriveWhole) {
  // A solution takes one byte per variable, so each is 1,000,000 bytes, far beyond the 65,536 a
  // Linux pipe holds by default. The child can finish only if the parent reads while it is still
  // writing.
  const host::Formula formula = no_clauses(1'000'000);
  const host::ChallengeLayout layout(formula, host::Seed{});
  const host::IsolatedRun run = host::call_in_child(module(), *layout.challenge(), {});
  ASSERT_EQ(run.outcome, host::RunOutcome::completed) << run.failure;
  ASSERT_FALSE(run.result->solutions.empty());
  EXPECT_EQ(run.result->solutions.front(), std::vector<std::uint8_t>(1'000'000, 0));
  for (const auto& solution : run.result->solutions) EXPECT_EQ(solution.size(), 1'000'000u);
}

TEST(IsolatedCall, ExhaustionCarriesThePrintedSignature) {
  const host::Formula formula = uf20();
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::CallOptions options;
  // One unit cannot pay for the run, so the child exits inside the module. No result crosses the
  // pipe, and the signature has to come from what the module printed.
  options.fuel_budget = 1;
  const host::IsolatedRun run = host::call_in_child(module(), *layout.challenge(), options);
  ASSERT_EQ(run.outcome, host::RunOutcome::out_of_fuel) << run.failure;
  EXPECT_EQ(run.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS);
  EXPECT_FALSE(run.result.has_value());
  ASSERT_TRUE(run.exhausted_signature.has_value()) << run.module_stdout;
  // Rebuilding the line from the parsed number checks both the parsing and that nothing else was
  // printed.
  EXPECT_EQ(run.module_stdout, "\nRuntime signature: " + std::to_string(*run.exhausted_signature) + "\n");
}

TEST(IsolatedCall, RefusedAllocationInExitModeEndsOnlyTheChild) {
  const host::Formula formula = uf20();
  const host::ChallengeLayout layout(formula, host::Seed{});
  // Both settings are made in this process and the child inherits them at its start. A limit of 0
  // refuses the first request for any bytes, and exit mode then ends the child.
  host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
  host::set_memory_limit(0);
  testing::internal::CaptureStderr();
  const host::IsolatedRun run = host::call_in_child(module(), *layout.challenge(), {});
  const std::string message = testing::internal::GetCapturedStderr();
  host::set_memory_limit(std::nullopt);
  EXPECT_EQ(run.outcome, host::RunOutcome::allocation_failure) << run.failure;
  EXPECT_EQ(run.exit_status, host::kAllocFailureExitStatus);
  EXPECT_EQ(run.failure, "a refused allocation ended the call (exit status 86)");
  // The first request, the 20 bytes of the all-false solution, is the one refused.
  EXPECT_EQ(message,
            "sat-host: the module's request for 20 bytes (alignment 1) was refused (it would pass the memory limit "
            "of 0 live bytes); stopping\n");
}

// The child blocks writing a result far larger than a pipe holds while
// nobody reads; killed there, it is reported as crashed with its signal.
TEST(IsolatedCall, KilledChildIsCrashed) {
  const host::Formula formula = no_clauses(4'000'000);
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::ChildCall call = host::start_call_in_child(module(), *layout.challenge(), {});
  // kill() takes a pid of 0 as the caller's process group and -1 as every process it may signal,
  // so a failed start must stop the test here.
  ASSERT_GT(call.pid, 0);
  ASSERT_EQ(::kill(call.pid, SIGKILL), 0);
  const host::IsolatedRun run = host::finish_call_in_child(call);
  EXPECT_EQ(run.outcome, host::RunOutcome::crashed);
  EXPECT_EQ(run.term_signal, SIGKILL);
  EXPECT_FALSE(run.result.has_value());
  EXPECT_NE(run.failure.find("signal 9"), std::string::npos) << run.failure;
}

TEST(IsolatedCall, SeveralChildrenAtOnce) {
  const host::Formula formula = uf20();
  const host::ChallengeLayout layout(formula, host::Seed{});
  std::vector<host::ChildCall> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(host::start_call_in_child(module(), *layout.challenge(), {}));
  std::vector<host::IsolatedRun> runs;
  // Finished in reverse order of starting (3, 2, 1, 0), so each finish has to wait for its own
  // child while older ones are still uncollected.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) runs.push_back(host::finish_call_in_child(*it));
  for (const auto& run : runs) {
    ASSERT_EQ(run.outcome, host::RunOutcome::completed) << run.failure;
    EXPECT_EQ(run.result->solutions, runs.front().result->solutions);
    // All four children began from the same counters in the parent, which no call in between
    // changed, so their signatures agree.
    EXPECT_EQ(run.result->runtime_signature, runs.front().result->runtime_signature);
  }
}

}  // namespace
