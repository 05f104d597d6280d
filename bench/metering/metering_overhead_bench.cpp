// The metered module against the unmetered one, in one process: the solver's
// search at 10^4 and 10^5 variables (clauses to variables 4.267, the hard
// region) and the boundary's parse of a hyperparameter text of 256 KiB.  Both
// modules are separate dlopen handles with separate counters.  After the runs
// the ratio metered / unmetered of each workload's real time is printed (the
// median, with --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "overhead_workloads.hpp"

namespace {

const host::ModuleHandle& module(bool metered) {
  static const host::ModuleHandle metered_module(BRENMAR_MODULE_PATH);
  static const host::ModuleHandle unmetered_module(BRENMAR_UNMETERED_MODULE_PATH);
  return metered ? metered_module : unmetered_module;
}

const challenges::satisfiability::GeneratedChallenge& search_challenge(std::uint64_t num_variables) {
  static std::map<std::uint64_t, std::unique_ptr<challenges::satisfiability::GeneratedChallenge>> cache;
  auto& slot = cache[num_variables];
  if (!slot)
    slot = std::make_unique<challenges::satisfiability::GeneratedChallenge>(
        metering_bench::search_challenge(num_variables));
  return *slot;
}

void Search(benchmark::State& state, bool metered) {
  const Challenge challenge = search_challenge(static_cast<std::uint64_t>(state.range(0))).view();
  std::int64_t fuel = 0;
  for (auto _ : state) fuel = metering_bench::call_once(module(metered), challenge, nullptr);
  state.counters["fuel"] = static_cast<double>(fuel);
}

void Parse(benchmark::State& state, bool metered) {
  const std::string text = metering_bench::hyperparameter_text(static_cast<std::size_t>(state.range(0)));
  const Challenge empty{{0, reinterpret_cast<void*>(8), 0}, {}, 0};
  std::int64_t fuel = 0;
  for (auto _ : state) fuel = metering_bench::call_once(module(metered), empty, &text);
  state.counters["fuel"] = static_cast<double>(fuel);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(Search, metered, true)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, unmetered, false)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, metered, true)->Arg(1 << 18)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, unmetered, false)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

// Remembers each workload's real time per iteration (the median over
// repetitions when there are several), keyed by its name with the module's
// part taken out, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median of each; without, the one run.
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const bool metered = name.find("/metered") != std::string::npos;
      const std::string part = metered ? "/metered" : "/unmetered";
      const auto at = name.find(part);
      if (at == std::string::npos) continue;
      name.erase(at, part.size());
      (metered ? metered_ : unmetered_)[name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nwall-time ratio metered / unmetered:\n");
    for (const auto& [name, metered_time] : metered_) {
      const auto unmetered = unmetered_.find(name);
      if (unmetered == unmetered_.end() || unmetered->second <= 0) continue;
      std::printf("  %-24s %.3f\n", name.c_str(), metered_time / unmetered->second);
    }
  }

 private:
  std::map<std::string, double> metered_;
  std::map<std::string, double> unmetered_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
