// The metering pass: instruments every function of a module with
//
//  - a per-block step at the first insertion point of every block whose charge
//    N is at least 1 (after PHI nodes and exception pads): N is added to
//    __thread_local_fuel_used and the block's constant C is XORed into
//    __thread_local_runtime_signature, by plain loads and stores of the two
//    initial-exec thread-local accumulators, with no branch, atomic or call;
//  - a call of __commit_tls immediately before every `ret`.  A call right
//    before the `ret` loses its `tail` marker so that the commit follows it.
//    A `musttail` call must stay adjacent to its `ret`, so there the commit
//    goes immediately before the musttail call instead: the callee is metered
//    and commits its own charges when it returns.  Unwinding paths (`resume`,
//    `unreachable`) get no commit, and nothing else does: not loops, not calls;
//  - the memory accounting, in line, immediately before every call or invoke
//    of a shared-allocator import (relaxed atomic read-modify-writes of
//    __curr_memory_usage, __total_memory_usage and __max_memory_usage).
//
// Counting convention and constants: block_charge.hpp.  On AArch64, where a
// 64-bit constant takes up to four instructions to build, the constants that
// the steps and tallies mix in come from read-only copies when building
// them would take more than two (a load and its page address).
//
// The runtime routines of the names list (__commit_tls, __check_fuel) are
// exempt by name, as are declarations, naked and available_externally
// functions, and functions that already carry metering (running the pass
// twice changes nothing).
//
// With `promote` set (every optimised build), the steps of each function keep
// their charges in registers between the points where the accumulators can
// be observed (accumulator_promotion.hpp).  Without it (-O0, and the IR tests
// of the plain step) each step reads and writes the accumulators itself.
//
// Placement (optimised builds only; -O0 always steps per block):
//  - per_block: one step at the start of every block with a charge, carrying
//    that block's charge and constant.  This is the reference the other
//    placement must agree with, figure for figure.
//  - spanning_forest: the same charges summed in fewer places
//    (step_placement.hpp; loops stepping an induction variable count their
//    iterations from it, counted_loops.hpp, and, unless left far less often
//    than the function observes, sum the counts for one tally where the
//    accumulators are next observed, accumulator_promotion.hpp), with the
//    pending values exact at every point where they are observed, so fuel,
//    signature and exhaustion come out identical to per_block on every run.
//  - memory_only: the memory accounting alone, with no steps and no commits;
//    a build for measuring what fuel and signature metering cost on top.
//  - profile: the memory accounting and the training run's block counts
//    (run_estimates.hpp), no steps and no commits.
//  - unmetered: nothing inserted at all; the build the others are measured
//    against.
// kBuilds below is the one table of what each inserts and reads.  With
// `profile_path` naming a training run's counts (the plugin takes it from
// BRENMAR_METERING_PROFILE), the spanning forest ranks by them and the
// optimised spanning_forest, memory_only and unmetered builds pass them to
// the code generator as branch weights, so that the three differ by what
// they insert alone.  unit_steps makes every placed step charge 1 instead of
// its amount, so that the fuel a run uses counts the steps it executed (a
// measuring build only).
//
// Statistics: when `statistics_path` names a file (the plugin takes it from
// BRENMAR_METERING_STATS), the pass appends one line per block of every
// instrumented function,
//   block <TAB> function <TAB> block number <TAB> charge <TAB> constant (hex)
// (charge 0 for blocks that charge nothing; always the block's own charge,
// whatever the placement), and one line per function,
//   function <TAB> name <TAB> returns <TAB> allocator sites.
// It is silent otherwise.
#pragma once

#include <llvm/IR/PassManager.h>

#include <string>
#include <utility>

namespace metering {

enum class Placement { per_block, spanning_forest, memory_only, profile, unmetered };

// What the build of each placement inserts and reads.  `by_forest` and
// `ranked` hold in optimised builds only (`MeteringOptions::promote`).
struct Build {
  Placement placement;
  bool steps;        // per-block charges (placed as below) and commits
  bool by_forest;    // the steps placed by the spanning forest
  bool accounting;   // the memory accounting at every allocator call
  bool counts_runs;  // the profiling build's block counters
  bool ranked;       // a training run's counts rank the placement and weigh the branches
};

// clang-format off
inline constexpr Build kBuilds[] = {
  // placement                   steps  by_forest  accounting  counts_runs  ranked
    {Placement::per_block,       true,  false,     true,       false,       false},
    {Placement::spanning_forest, true,  true,      true,       false,       true},
    {Placement::memory_only,     false, false,     true,       false,       true},
    {Placement::profile,         false, false,     true,       true,        false},
    {Placement::unmetered,       false, false,     false,      false,       true},
};
// clang-format on

const Build& build_of(Placement placement);

struct MeteringOptions {
  bool promote = true;
  Placement placement = Placement::spanning_forest;
  bool unit_steps = false;
  // A training run's counts (run_estimates.hpp), for the ranked builds;
  // empty: none.
  std::string profile_path;
  // Where the statistics go; empty: nowhere.
  std::string statistics_path;
};

class MeteringPass : public llvm::PassInfoMixin<MeteringPass> {
 public:
  explicit MeteringPass(MeteringOptions options) : options_(std::move(options)) {}
  // Per-block steps, promoted or plain.
  explicit MeteringPass(bool promote) : options_{promote, Placement::per_block, false, {}, {}} {}

  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);

  // Required, so optnone functions at -O0 are metered too.
  static bool isRequired() { return true; }

 private:
  MeteringOptions options_;
};

}  // namespace metering
