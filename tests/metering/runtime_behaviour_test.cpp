// The metering runtime and the inserted code at work, on a small metered test
// library: exhaustion exactly at the budget, the exhaustion line and status,
// repeated blocks, charges left pending by unwinding, empty accumulators after
// every export, and the memory counters through a sequence of requests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/runtime/host_allocator.hpp"
#include "probe/probe_handle.hpp"

namespace {

using metering_test::probe_library;
using metering_test::ProbeLibrary;

constexpr std::int64_t kLargeBudget = std::int64_t{1} << 60;
// A signature with its top bit set, so the line must print all 64 bits unsigned.
constexpr std::uint64_t kStartSignature = 0xF00DFACE12345678ull;

struct ChildOutcome {
  bool exited = false;
  int status = -1;
  std::string output;  // everything the child wrote to standard output
};

// Runs `body` in a forked child whose standard output is a pipe; a body that
// returns ends the child with status 0.
ChildOutcome run_in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  outcome.exited = WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
  return outcome;
}

std::string exhaustion_line(std::uint64_t signature) {
  char line[64];
  std::snprintf(line, sizeof line, "\nRuntime signature: %" PRIu64 "\n", signature);
  return line;
}

class MeteringRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    *probe.fuel_remaining = kLargeBudget;
    *probe.runtime_signature = kStartSignature;
  }

  // Fuel used by one call, measured against a budget no call reaches.
  std::int64_t fuel_of(const std::function<void()>& call) {
    *probe.fuel_remaining = kLargeBudget;
    call();
    return kLargeBudget - *probe.fuel_remaining;
  }

  // What one call XORs into the signature.
  std::uint64_t signature_of(const std::function<void()>& call) {
    const std::uint64_t before = *probe.runtime_signature;
    call();
    return before ^ *probe.runtime_signature;
  }

  const ProbeLibrary& probe = probe_library();
};

TEST_F(MeteringRuntime, BudgetUsedUpExactlyLeavesZeroAndReturns) {
  const std::int64_t leaf_fuel = fuel_of([&] { probe.leaf(3); });
  ASSERT_GE(leaf_fuel, 1);
  *probe.fuel_remaining = leaf_fuel;
  EXPECT_EQ(probe.leaf(3), (3 * 0x9E3779B97F4A7C15ull) ^ (3 >> 17));
  EXPECT_EQ(*probe.fuel_remaining, 0);
}

// One unit short: the exhausting commit prints the signature as it stood (the
// leaf's own pending constant is not merged) and ends the process with 87.
TEST_F(MeteringRuntime, OneUnitMorePrintsTheSignatureAndExits87) {
  const std::int64_t leaf_fuel = fuel_of([&] { probe.leaf(3); });
  *probe.runtime_signature = kStartSignature;
  const ChildOutcome outcome = run_in_child([&] {
    *probe.fuel_remaining = leaf_fuel - 1;
    probe.leaf(3);
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, BRENMAR_FUEL_EXHAUSTED_STATUS);
  EXPECT_EQ(outcome.output, exhaustion_line(kStartSignature));
}

// A budget already below zero is tested only by a commit that carries a
// charge: a call with nothing pending returns, the next charged one ends it.
TEST_F(MeteringRuntime, BudgetBelowZeroEndsAtTheFirstChargedCommit) {
  const ChildOutcome outcome = run_in_child([&] {
    *probe.fuel_remaining = -5;
    probe.idle();
    std::printf("idle returned, budget %" PRId64 "\n", *probe.fuel_remaining);
    probe.leaf(3);
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, BRENMAR_FUEL_EXHAUSTED_STATUS);
  EXPECT_EQ(outcome.output, "idle returned, budget -5\n" + exhaustion_line(kStartSignature));
}

// Each further run of the loop body charges its N again; two more runs mix its
// constant in twice, which leaves the signature as it was.
TEST_F(MeteringRuntime, BlockRunTwiceChargesTwiceAndCancelsItsConstant) {
  std::vector<std::int64_t> fuel;
  std::vector<std::uint64_t> signature;
  for (std::uint64_t count = 1; count <= 4; ++count) {
    fuel.push_back(fuel_of([&] { probe.repeat(count); }));
    signature.push_back(signature_of([&] { probe.repeat(count); }));
  }
  const std::int64_t body = fuel[1] - fuel[0];
  ASSERT_GE(body, 1);
  EXPECT_EQ(fuel[2] - fuel[1], body);
  EXPECT_EQ(fuel[2] - fuel[0], 2 * body);
  EXPECT_EQ(fuel[3] - fuel[1], 2 * body);
  EXPECT_EQ(signature[2], signature[0]);
  EXPECT_EQ(signature[3], signature[1]);
  EXPECT_NE(signature[0], signature[1]);
}

std::int64_t g_pending_at_handler = 0;
void observe_pending() { g_pending_at_handler = probe_library().pending_fuel(); }

// Frames left by unwinding do not commit: at the handler their charges are
// still pending, and the export's return commits them with the rest.
TEST_F(MeteringRuntime, UnwindingLeavesChargesPendingUntilTheOuterReturn) {
  std::vector<std::int64_t> pending;
  std::vector<std::int64_t> committed;
  for (const int depth : {1, 3, 6}) {
    ASSERT_EQ(probe.pending_fuel(), 0);
    committed.push_back(fuel_of([&] { EXPECT_EQ(probe.unwind(depth, observe_pending), -1); }));
    pending.push_back(g_pending_at_handler);
  }
  // Deeper faults leave more pending, one frame's charge per level.
  EXPECT_LT(pending[0], pending[1]);
  EXPECT_EQ((pending[2] - pending[1]) * 2, (pending[1] - pending[0]) * 3);
  // What the handler and the return add is the same whatever the depth, so
  // every pending unit reached the counter.
  EXPECT_EQ(committed[0] - pending[0], committed[1] - pending[1]);
  EXPECT_EQ(committed[1] - pending[1], committed[2] - pending[2]);
}

TEST_F(MeteringRuntime, AccumulatorsAreZeroAfterEveryExportReturns) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"leaf", [&] { probe.leaf(9); }},
      {"idle", [&] { probe.idle(); }},
      {"repeat", [&] { probe.repeat(5); }},
      {"unwind", [&] { probe.unwind(2, observe_pending); }},
      {"allocate and release", [&] { probe.release(probe.allocate(24, 8), 24, 8); }},
  };
  for (const auto& [name, call] : calls) {
    call();
    EXPECT_EQ(probe.pending_fuel(), 0) << name;
    EXPECT_EQ(probe.pending_signature(), 0u) << name;
  }
  // And a new thread starts with both at zero.
  std::int64_t thread_fuel = -1;
  std::uint64_t thread_signature = 1;
  std::thread([&] {
    thread_fuel = probe.pending_fuel();
    thread_signature = probe.pending_signature();
  }).join();
  EXPECT_EQ(thread_fuel, 0);
  EXPECT_EQ(thread_signature, 0u);
}

// ---- Memory accounting ---------------------------------------------------------

struct MemoryState {
  const ProbeLibrary& probe;
  void* hundred = nullptr;
  void* fifty = nullptr;
};

struct MemoryStep {
  const char* name;
  std::function<void(MemoryState&)> act;
  std::int64_t current;
  std::int64_t total;
  std::int64_t peak;
};

// The peak is the current value before each counted allocation or
// reallocation, never the value that includes the request.
TEST(MemoryAccounting, CountersFollowEachRequestOfTheSequence) {
  const ProbeLibrary& probe = probe_library();
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  *probe.curr_memory_usage = 0;
  *probe.total_memory_usage = 0;
  *probe.max_memory_usage = 0;
  MemoryState state{probe};

  const std::vector<MemoryStep> steps = {
      {"Allocate100", [](MemoryState& s) { s.hundred = s.probe.allocate(100, 8); }, 100, 100, 0},
      {"AllocateZeroed50", [](MemoryState& s) { s.fifty = s.probe.allocate_zeroed(50, 8); }, 150, 150, 100},
      {"Release100", [](MemoryState& s) { s.probe.release(s.hundred, 100, 8); }, 50, 150, 100},
      {"Grow50To200", [](MemoryState& s) { s.fifty = s.probe.reallocate(s.fifty, 50, 8, 200); }, 200, 300, 100},
      {"Shrink200To20", [](MemoryState& s) { s.fifty = s.probe.reallocate(s.fifty, 200, 8, 20); }, 20, 300, 200},
      {"Refused1000",
       [](MemoryState& s) {
         host::set_memory_limit(host::ledger_snapshot().live_bytes + 500);
         EXPECT_EQ(s.probe.allocate(1000, 8), nullptr);
         host::set_memory_limit(std::nullopt);
       },
       1020, 1300, 200},
      {"ZeroRequest", [](MemoryState& s) { s.probe.allocate(0, 8); }, 1020, 1300, 200},
      {"Release20", [](MemoryState& s) { s.probe.release(s.fifty, 20, 8); }, 1000, 1300, 200},
      {"ReleaseHostBlockFromZero",
       [](MemoryState& s) {
         void* host_block = __host_alloc(64, 8);
         *s.probe.curr_memory_usage = 0;
         s.probe.release(host_block, 64, 8);
       },
       -64, 1300, 200},
  };
  const std::uint64_t violations_before = host::ledger_snapshot().violations;
  for (const MemoryStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(state);
    EXPECT_EQ(*probe.curr_memory_usage, step.current);
    EXPECT_EQ(*probe.total_memory_usage, step.total);
    EXPECT_EQ(*probe.max_memory_usage, step.peak);
  }
  EXPECT_EQ(host::ledger_snapshot().violations, violations_before);
  host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
}

}  // namespace
