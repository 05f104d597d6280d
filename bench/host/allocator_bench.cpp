// The checking allocator (the __host_* functions the module calls) against
// the C library's malloc and free on the solver's pattern: a 24-byte block
// taken and given back on every flip, 12-byte clause blocks held by the
// million, and a few large zeroed tables.  Each pattern runs once per
// allocator in the same process; compare_allocator.sh prints the ratios.
//
//   build/bin/allocator_bench --benchmark_filter=Flip
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/runtime/host_allocator.hpp"

namespace {

struct CLibrary {
  static void* allocate(std::size_t size, std::size_t) { return std::malloc(size); }
  static void* allocate_zeroed(std::size_t size, std::size_t) { return std::calloc(1, size); }
  static void release(void* block, std::size_t, std::size_t) { std::free(block); }
};

struct Ledger {
  static void* allocate(std::size_t size, std::size_t align) { return __host_alloc(size, align); }
  static void* allocate_zeroed(std::size_t size, std::size_t align) { return __host_alloc_zeroed(size, align); }
  static void release(void* block, std::size_t size, std::size_t align) { __host_dealloc(block, size, align); }
};

// The block a flip takes (three candidate indices) and gives back at once,
// while the clause blocks of an instance stay live.
template <class Allocator>
void Flip(benchmark::State& state) {
  std::vector<void*> clauses(static_cast<std::size_t>(state.range(0)));
  for (void*& block : clauses) block = Allocator::allocate(12, 4);
  for (auto _ : state) {
    void* block = Allocator::allocate(24, 8);
    benchmark::DoNotOptimize(block);
    static_cast<char*>(block)[0] = 1;
    Allocator::release(block, 24, 8);
  }
  for (void* block : clauses) Allocator::release(block, 12, 4);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(Flip, CLibrary)->Arg(426700);
BENCHMARK_TEMPLATE(Flip, Ledger)->Arg(426700);

// An instance's clause blocks made and given back, in order, per pair.
template <class Allocator>
void ClauseBlocks(benchmark::State& state) {
  std::vector<void*> clauses(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (void*& block : clauses) {
      block = Allocator::allocate(12, 4);
      std::memset(block, 1, 12);
    }
    benchmark::DoNotOptimize(clauses.data());
    for (void* block : clauses) Allocator::release(block, 12, 4);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(ClauseBlocks, CLibrary)->Arg(426700);
BENCHMARK_TEMPLATE(ClauseBlocks, Ledger)->Arg(426700);

// The solver's run in small: the clause blocks, a few large zeroed tables,
// then flips, then everything given back; per allocate + release pair.
template <class Allocator>
void SolverRun(benchmark::State& state) {
  const auto num_clauses = static_cast<std::size_t>(state.range(0));
  const std::size_t flips = 35 * num_clauses * 1000 / 4267;
  std::vector<void*> clauses(num_clauses);
  for (auto _ : state) {
    for (void*& block : clauses) block = Allocator::allocate(12, 4);
    void* tables[4];
    for (void*& table : tables) table = Allocator::allocate_zeroed(num_clauses * 4, 4);
    for (std::size_t i = 0; i < flips; ++i) {
      void* block = Allocator::allocate(24, 8);
      benchmark::DoNotOptimize(block);
      Allocator::release(block, 24, 8);
    }
    for (void* table : tables) Allocator::release(table, num_clauses * 4, 4);
    for (void* block : clauses) Allocator::release(block, 12, 4);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(num_clauses + 4 + flips));
}
BENCHMARK_TEMPLATE(SolverRun, CLibrary)->Arg(4267)->Arg(426700)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SolverRun, Ledger)->Arg(4267)->Arg(426700)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
