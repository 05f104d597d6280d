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
// Counting convention and constants: block_charge.hpp.
//
// The runtime routines of the names list (__commit_tls, __check_fuel) are
// exempt by name, as are declarations, naked and available_externally
// functions, and functions that already carry metering (running the pass
// twice changes nothing).
//
// With `promote` set (every optimised build), the steps of each function keep
// their charges in registers: a step adds N to, and XORs C into, a pair of
// function-local values holding what has been charged since the last point
// where the accumulators can be observed, and before every such point (each
// call or invoke of anything but a non-throwing intrinsic, and each `resume`)
// those values are added into the two accumulators and start again from
// zero.  Every callee, every commit and every unwinding therefore finds the
// accumulators exactly as steps writing them directly would have left them,
// while a step is one register add and one register xor, and a call-free loop
// touches no memory for its metering at all.  Without `promote` (-O0, and
// the IR tests of the plain step) each step reads and writes the
// accumulators itself.
//
// Statistics: when the environment variable BRENMAR_METERING_STATS names a
// file, the pass appends one line per block of every instrumented function,
//   block <TAB> function <TAB> block number <TAB> charge <TAB> constant (hex)
// (charge 0 for blocks without a step), and one line per function,
//   function <TAB> name <TAB> returns <TAB> allocator sites.
// It is silent otherwise.
#pragma once

#include <llvm/IR/PassManager.h>

namespace metering {

class MeteringPass : public llvm::PassInfoMixin<MeteringPass> {
 public:
  explicit MeteringPass(bool promote) : promote_(promote) {}

  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);

  // Required, so optnone functions at -O0 are metered too.
  static bool isRequired() { return true; }

 private:
  bool promote_;
};

}  // namespace metering
