// Whole entry_point calls of the built modules, metered and unmetered, on
// generated instances at 4267 clauses per 1000 variables that the search does
// not solve, so every call makes exactly 35n flips: the time per flip of a
// whole call (preprocessing included) prices the metering of the search loop.
// The modules are opened directly; their allocator is the C library's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "brenmar/module_abi.h"
#include "challenges/satisfiability/generate_instance.hpp"
#include "metering/export_names.hpp"

namespace {

// Opens one built module and looks up both exports by their listed names, throwing if the library
// or either symbol is missing. Nothing closes the handle, so the pointers stay usable until the
// process ends.
struct Module {
  explicit Module(const char* path) {
    // RTLD_NOW resolves functions at open, so a missing import fails here and no binding cost
    // lands in a timed call.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot open ") + path + ": " + dlerror());
    entry_point = reinterpret_cast<EntryPointFn>(dlsym(handle, metering::listed_export("entry_point")));
    fuel_remaining = static_cast<std::int64_t*>(dlsym(handle, metering::listed_export("__fuel_remaining")));
    if (entry_point == nullptr || fuel_remaining == nullptr) throw std::runtime_error("missing export");
  }
  void* handle;
  EntryPointFn entry_point;
  std::int64_t* fuel_remaining;
};

// The first call opens both modules, whichever is asked for, so neither variant runs unless both
// load.
const Module& module(bool metered) {
  static const Module metered_module(BRENMAR_MODULE_PATH);
  static const Module unmetered_module(BRENMAR_UNMETERED_MODULE_PATH);
  return metered ? metered_module : unmetered_module;
}

// Each size is generated once and kept, so metered and unmetered runs work on the same formula.
const challenges::satisfiability::GeneratedChallenge& instance(std::uint64_t num_variables) {
  static std::map<std::uint64_t, std::unique_ptr<challenges::satisfiability::GeneratedChallenge>> cache;
  auto& slot = cache[num_variables];
  if (!slot) {
    std::array<std::uint8_t, 32> seed{};
    // Byte i is the low 8 bits of 17n + i: for n = 1000 the seed runs 104, 105, up to 135.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(num_variables * 17 + i);
    slot = std::make_unique<challenges::satisfiability::GeneratedChallenge>(
        challenges::satisfiability::generate_instance(seed, challenges::satisfiability::Track{num_variables, 4267}));
  }
  return *slot;
}

ErrorHandle count_solution(void* context, const Solution* /*solution*/) {
  ++*static_cast<int*>(context);
  return nullptr;
}

// The size and alignment are those of the int that count_solution increments; change them
// together.
constexpr SolutionCallbackOps kCountingOps = {nullptr, sizeof(int), alignof(int), nullptr, nullptr, count_solution};

void BM_ModuleCall(benchmark::State& state) {
  const bool metered = state.range(0) != 0;
  const auto num_variables = static_cast<std::uint64_t>(state.range(1));
  const Module& m = module(metered);
  // Borrows the cached instance's lists, which outlive the benchmark.
  const Challenge challenge = instance(num_variables).view();
  const OwnedText absent{OWNED_TEXT_ABSENT, nullptr, 0};
  for (auto _ : state) {
    // Count and fuel start afresh in each iteration, so no call inherits what an earlier one left.
    int recorded = 0;
    *m.fuel_remaining = std::int64_t{1} << 62;
    ErrorHandle error = m.entry_point(&challenge, SolutionCallback{&recorded, &kCountingOps}, &absent);
    // The one expected recording is the all-false assignment; a second would be a solution, found
    // before the full flip count.
    if (error != nullptr || recorded != 1) {
      state.SkipWithError("the call failed or solved the instance");
      return;
    }
  }
  // Computed, not measured: 10 iterations at n = 1000 count as 350000 flips.
  const double flips = 35.0 * static_cast<double>(num_variables) * static_cast<double>(state.iterations());
  state.counters["flips_per_s"] = benchmark::Counter(flips, benchmark::Counter::kIsRate);
  state.SetLabel(metered ? "metered" : "unmetered");
}
BENCHMARK(BM_ModuleCall)
    ->ArgNames({"metered", "n"})
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
