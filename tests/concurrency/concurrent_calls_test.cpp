// Eight host threads call entry_point at once, each on a challenge of its own.
// Every thread must record exactly what a single-threaded run of its challenge
// records, and the shared counters must end at the sum of the single runs:
// fuel and memory by addition, the signature by XOR.  host::call_entry_point
// stores and resets the counters around each call, so this test drives the
// exported counters itself and calls entry_point directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/model/formula.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/formulas.hpp"
#include "tests/common/recording_callback.hpp"

namespace {

using tests::Recordings;

struct Job {
  host::Formula formula;
  host::Seed seed{};
  std::optional<std::string> hyperparameters;
};

// The counter changes one call makes.  `peak` is __max_memory_usage after a
// call that started with it and the current usage at zero.
struct Footprint {
  std::int64_t fuel_used = 0;
  std::uint64_t signature_mix = 0;  // signature after XOR signature before
  std::int64_t curr_delta = 0;
  std::int64_t total_delta = 0;
  std::int64_t peak = 0;
};

template <class T>
std::atomic_ref<T> shared(T* counter) {
  return std::atomic_ref<T>(*counter);
}

// One call of entry_point on the calling thread, touching no counter.  A
// present text goes over in a buffer from the shared allocator, as the module
// expects.
Recordings run_once(const host::ModuleHandle& module, const Job& job) {
  Recordings recordings;
  const host::ChallengeLayout layout(job.formula, job.seed);
  OwnedText text{OWNED_TEXT_ABSENT, nullptr, 0};
  if (job.hyperparameters) {
    const std::string& source = *job.hyperparameters;
    text = OwnedText{source.size(), static_cast<std::uint8_t*>(__host_alloc(source.size(), 1)), source.size()};
    std::memcpy(text.data, source.data(), source.size());
  }
  const ErrorHandle error = module.entry_point()(layout.challenge(), tests::recording_callback(recordings), &text);
  EXPECT_EQ(error, nullptr) << "entry_point returned an error";
  if (error != nullptr) error->ops->release(error);
  return recordings;
}

class ConcurrentCalls : public testing::Test {
 protected:
  static constexpr int kThreads = 8;
  static constexpr int kRepeats = 3;  // calls per thread, so the threads overlap

  void SetUp() override {
    for (int i = 0; i < kThreads; ++i) {
      Job job;
      const std::uint64_t n = 200 + 40 * static_cast<std::uint64_t>(i);
      const bool mixed = i % 4 == 3;
      job.formula = tests::random_formula(n, (mixed ? 4 : 3) * n, 1000 + static_cast<std::uint64_t>(i), mixed);
      for (std::size_t b = 0; b < job.seed.size(); ++b) job.seed[b] = static_cast<std::uint8_t>(17 * i + b);
      // Half the threads hand over a text, whose release lowers the current usage.
      if (i % 2 == 1) job.hyperparameters = "{\"thread\": " + std::to_string(i) + ", \"pad\": [1, 2, 3]}";
      jobs_.push_back(std::move(job));
    }
  }

  // Runs one job alone and returns what it recorded and what it did to the counters.
  std::pair<Recordings, Footprint> run_alone(const Job& job) {
    const host::ModuleCounters& counters = module_.counters();
    shared(counters.fuel_remaining).store(host::kDefaultFuelBudget);
    shared(counters.curr_memory_usage).store(0);
    shared(counters.max_memory_usage).store(0);
    const std::uint64_t signature_before = shared(counters.runtime_signature).load();
    const std::int64_t total_before = shared(counters.total_memory_usage).load();
    Recordings recordings = run_once(module_, job);
    Footprint footprint;
    footprint.fuel_used = host::kDefaultFuelBudget - shared(counters.fuel_remaining).load();
    footprint.signature_mix = shared(counters.runtime_signature).load() ^ signature_before;
    footprint.curr_delta = shared(counters.curr_memory_usage).load();
    footprint.total_delta = shared(counters.total_memory_usage).load() - total_before;
    footprint.peak = shared(counters.max_memory_usage).load();
    return {std::move(recordings), footprint};
  }

  host::ModuleHandle module_{BRENMAR_MODULE_PATH};
  std::vector<Job> jobs_;
};

TEST_F(ConcurrentCalls, EveryThreadRecordsWhatItsSingleRunRecordsAndCountersAddUp) {
  std::vector<Recordings> expected;
  Footprint sum;
  std::int64_t largest_peak = 0;
  std::int64_t text_bytes = 0;
  for (const Job& job : jobs_) {
    auto [recordings, footprint] = run_alone(job);
    ASSERT_FALSE(recordings.empty()) << "every run records the all-false solution first";
    ASSERT_GT(footprint.fuel_used, 0);
    expected.push_back(std::move(recordings));
    sum.fuel_used += kRepeats * footprint.fuel_used;
    sum.curr_delta += kRepeats * footprint.curr_delta;
    sum.total_delta += kRepeats * footprint.total_delta;
    if (kRepeats % 2 == 1) sum.signature_mix ^= footprint.signature_mix;
    largest_peak = std::max(largest_peak, footprint.peak);
    if (job.hyperparameters) text_bytes += kRepeats * static_cast<std::int64_t>(job.hyperparameters->size());
  }

  const auto solved =
      std::count_if(expected.begin(), expected.end(), [](const Recordings& r) { return r.size() == 2; });
  EXPECT_GT(solved, 0) << "some threads should reach the second recording too";

  const host::ModuleCounters& counters = module_.counters();
  shared(counters.fuel_remaining).store(host::kDefaultFuelBudget);
  shared(counters.curr_memory_usage).store(0);
  shared(counters.total_memory_usage).store(0);
  shared(counters.max_memory_usage).store(0);
  const std::uint64_t signature_before = shared(counters.runtime_signature).load();
  host::ledger_reset_counts();
  const host::LedgerSnapshot ledger_before = host::ledger_snapshot();

  std::vector<std::vector<Recordings>> seen(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        for (int r = 0; r < kRepeats; ++r) seen[i].push_back(run_once(module_, jobs_[i]));
      });
    }
  }

  for (int i = 0; i < kThreads; ++i) {
    for (int r = 0; r < kRepeats; ++r) EXPECT_EQ(seen[i][r], expected[i]) << "thread " << i << ", call " << r;
  }
  EXPECT_EQ(host::kDefaultFuelBudget - shared(counters.fuel_remaining).load(), sum.fuel_used);
  EXPECT_EQ(shared(counters.runtime_signature).load() ^ signature_before, sum.signature_mix);
  EXPECT_EQ(shared(counters.curr_memory_usage).load(), sum.curr_delta);
  EXPECT_EQ(shared(counters.total_memory_usage).load(), sum.total_delta);
  // The peak has no sum rule, but the largest single peak was reached with the
  // other threads' usage on top, which only the released texts can lower.
  EXPECT_GE(shared(counters.max_memory_usage).load(), largest_peak - text_bytes);

  const host::LedgerSnapshot ledger_after = host::ledger_snapshot();
  EXPECT_EQ(ledger_after.violations, 0u);
  EXPECT_EQ(ledger_after.live_blocks, ledger_before.live_blocks) << "every call must release all it allocated";
  EXPECT_EQ(ledger_after.live_bytes, ledger_before.live_bytes);
}

}  // namespace
