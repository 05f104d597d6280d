// The host's memory limit and its two allocation-failure modes, through the
// real module.  In exit mode a refused request ends the process with a clear
// message and status 86; in unwind mode the handler throws
// host::AllocationRefused out of the host's C++ runtime, through the module's
// frames, into the boundary's catch-all, which lives in the module's own
// statically linked runtime.  That crossing must give the panic error with
// nothing leaked, however far the run had got when the refusal came.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <random>
#include <string>

#include "host/model/formula.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/formulas.hpp"

namespace {

constexpr std::uint64_t kHugeVariableCount = 1'000'000'000'000;  // 10^12: a byte per variable is a terabyte

class MemoryLimit : public testing::Test {
 protected:
  void TearDown() override {
    host::set_memory_limit(std::nullopt);
    host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
  }

  host::CallResult call(const host::Formula& formula, const host::CallOptions& options = {}) {
    const host::ChallengeLayout layout(formula, host::Seed{});
    return host::call_entry_point(module_, *layout.challenge(), options);
  }

  host::ModuleHandle module_{BRENMAR_MODULE_PATH};
};

TEST_F(MemoryLimit, HugeChallengeIsRefusedAndContainedInUnwindMode) {
  host::Formula formula;
  formula.num_variables = kHugeVariableCount;
  host::set_memory_limit(1 << 20);
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  host::ledger_reset_counts();

  const host::CallResult result = call(formula);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_message, BRENMAR_PANIC_MESSAGE);
  EXPECT_TRUE(result.solutions.empty()) << "the all-false solution cannot exist";
  EXPECT_EQ(result.leaked_blocks, 0u);
  EXPECT_EQ(result.ledger_violations, 0u);
  EXPECT_GE(host::ledger_snapshot().refusals, 1u);
  // A refused request stays counted: the counters saw it before the host refused.
  EXPECT_GE(result.total_memory_usage, static_cast<std::int64_t>(kHugeVariableCount));
  // The module's runtime caught what the host's runtime threw; the host's
  // runtime must not believe an exception is still in flight on this thread.
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

TEST_F(MemoryLimit, HugeChallengeEndsTheProcessInExitMode) {
  host::Formula formula;
  formula.num_variables = kHugeVariableCount;
  EXPECT_EXIT(
      {
        host::set_memory_limit(1 << 20);
        host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
        call(formula);
      },
      testing::ExitedWithCode(host::kAllocFailureExitStatus), "request for 1000000000000 bytes .*was refused");
}

// Raising the limit step by step moves the refusal through every stage of a
// run: the text, the parse, the solver's tables, the recordings.  Whatever
// stage it hits, the call ends with the panic error, having recorded a prefix
// of what an unlimited run records, and releases everything.
TEST_F(MemoryLimit, RefusalAtAnyPointIsContained) {
  const host::Formula formula = tests::random_formula(60, 200, 7);
  host::CallOptions options;
  options.hyperparameters = R"({"limit": [1, 2, {"deep": "text"}], "other": null})";
  const host::CallResult unlimited = call(formula, options);
  ASSERT_FALSE(unlimited.solutions.empty());

  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  int refused_runs = 0;
  bool completed = false;
  // The host's own copy of the text counts against the limit too, and the
  // containment needs room for the panic error (one word): a refusal while
  // containing is beyond containment.  So the sweep starts above both.
  constexpr std::uint64_t kRoomForPanicError = 8;
  for (std::uint64_t extra = kRoomForPanicError; !completed; extra += extra / 4) {
    ASSERT_LT(extra, std::uint64_t{1} << 32) << "the run never completed under a limit";
    host::set_memory_limit(options.hyperparameters->size() + extra);
    const host::CallResult limited = call(formula, options);
    SCOPED_TRACE("limit " + std::to_string(options.hyperparameters->size() + extra));
    EXPECT_EQ(limited.leaked_blocks, 0u);
    EXPECT_EQ(limited.ledger_violations, 0u);
    EXPECT_EQ(limited.text_buffer_releases, 1u) << "the text is released exactly once, refused or not";
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    if (limited.ok) {
      EXPECT_EQ(limited.solutions, unlimited.solutions);
      completed = true;
    } else {
      ++refused_runs;
      EXPECT_EQ(limited.error_message, BRENMAR_PANIC_MESSAGE);
      ASSERT_LE(limited.solutions.size(), unlimited.solutions.size());
      for (std::size_t i = 0; i < limited.solutions.size(); ++i)
        EXPECT_EQ(limited.solutions[i], unlimited.solutions[i]);
    }
  }
  EXPECT_GT(refused_runs, 0);
}

}  // namespace
