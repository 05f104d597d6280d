// The host's own costs: reading DIMACS text, and a call in a child process
// against the same call in the host's own process.
//
//   build/bin/host_bench --benchmark_filter=Dimacs
//   build/bin/host_bench --benchmark_filter=Call
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_call.hpp"

namespace {

// A uniform random 3-SAT text at ratio 4.267, in the form generated files take.
std::string random_dimacs(std::uint64_t num_variables) {
  // Integer division rounds down: 250 variables give 1066750 / 1000 = 1066 clauses. The problem
  // line declares this count and the loop below writes exactly that many clauses, so the two
  // agree.
  const std::uint64_t num_clauses = num_variables * 4267 / 1000;
  std::string text = "c track num_variables=" + std::to_string(num_variables) +
                     ",clauses_to_variables_permille=4267\np cnf " + std::to_string(num_variables) + " " +
                     std::to_string(num_clauses) + "\n";
  // The fixed seed makes repeated runs of one build parse the same text for a given size.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::int64_t> variable(1, static_cast<std::int64_t>(num_variables));
  // A 64-bit integer in decimal needs at most 20 characters, sign included, so to_chars cannot run
  // out of room and its error code goes unread.
  char digits[24];
  for (std::uint64_t c = 0; c < num_clauses; ++c) {
    for (int k = 0; k < 3; ++k) {
      // The low bit of one draw picks the sign and a further draw picks the variable. The three
      // draws of a clause are independent, so a variable may occur twice in it.
      const std::int64_t literal = (random() & 1) ? variable(random) : -variable(random);
      const auto end = std::to_chars(digits, digits + sizeof digits, literal).ptr;
      text.append(digits, end);
      text.push_back(' ');
    }
    text += "0\n";
  }
  return text;
}

void DimacsParse(benchmark::State& state) {
  const std::string text = random_dimacs(static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t clauses = 0;
  for (auto _ : state) {
    const host::DimacsInstance instance = host::parse_dimacs(text, "random.cnf");
    clauses = instance.formula.num_clauses();
    benchmark::DoNotOptimize(instance.formula.literals.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // clauses holds the count of one parse, not a sum; the iteration-invariant flag multiplies it by
  // the iterations before dividing by time.
  state.counters["clauses/s"] =
      benchmark::Counter(static_cast<double>(clauses), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(DimacsParse)->Arg(250)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

const host::ModuleHandle& module() {
  // Loaded on the first call and shared by both call benchmarks. The handle is never deleted, so
  // its destructor does not run at exit.
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

host::Formula satlib_formula(const char* name) {
  return host::read_dimacs_file(std::string(BRENMAR_SHARED_DIR) + "/data/satlib/" + name).formula;
}

// The benchmark argument indexes this array, so DenseRange(0, 1) below must change along with its
// length.
const char* const kInstances[] = {"uf20-91/uf20-01.cnf", "uf100-430/uf100-01.cnf"};

void CallInProcess(benchmark::State& state) {
  const host::Formula formula = satlib_formula(kInstances[state.range(0)]);
  // File reading and layout stay outside the timed loop; each iteration passes the same challenge.
  const host::ChallengeLayout layout(formula, host::Seed{});
  for (auto _ : state) benchmark::DoNotOptimize(host::call_entry_point(module(), *layout.challenge(), {}));
}
BENCHMARK(CallInProcess)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void CallInChild(benchmark::State& state) {
  const host::Formula formula = satlib_formula(kInstances[state.range(0)]);
  const host::ChallengeLayout layout(formula, host::Seed{});
  // Same instances and arguments as CallInProcess, so the difference between the two rows is the
  // price of the child process.
  for (auto _ : state) benchmark::DoNotOptimize(host::call_in_child(module(), *layout.challenge(), {}));
}
BENCHMARK(CallInChild)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
