// Where a function's per-block charges are added up: fewer steps, the same
// figures.
//
// Fuel is a sum of each block's charge times its execution count, and the
// signature an XOR of each block's constant over its executions; both are
// group sums (wrapping addition, XOR), so the charges may be added in any
// other places so long as the thread's pending values come out exact at
// every point where they can be observed (observes_accumulators: before each
// call, commit and resume).
//
// The placement gives every block B an offset psi(B): what the placed steps
// have added so far, less what the per-block steps would have added, just
// after B's step.  The offset at a block's entry is that of its
// predecessors, so all predecessors of one block share one offset; blocks
// that contain an observation point have offset zero, and so does the entry
// of the function.  Given the offsets, the step of B adds
//   w(B) + psi(B) - psi(pred(B))        (and the same in XOR for constants)
// which is zero exactly when B's charge is carried forward to its
// successors.  Grouping blocks by shared offset turns every block into an
// edge between two offset classes; a maximum-frequency spanning forest of
// that graph, rooted at the zero class, fixes the offsets so that the blocks
// on the forest need no step at all (the optimal counter placement of Knuth
// and of Ball and Larus, on blocks).  Every cycle of the graph keeps one
// step, so a loop still pays one step per iteration, on its coldest block.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

#include <utility>

#include "block_charge.hpp"

namespace llvm {
class BasicBlock;
class BlockFrequencyInfo;
class Function;
}  // namespace llvm

namespace metering {

// What a placed step adds: a wrapping fuel amount (possibly "negative") and
// an XOR mask; either may be zero.
struct PlacedStep {
  llvm::BasicBlock* block;
  std::uint64_t fuel;
  std::uint64_t signature;
};

// The steps that give the same pending values as one step per block with the
// given meters (blocks absent from `meters` charge nothing) at every
// observation point of `function`.  `frequencies`, when given, ranks blocks
// by how often they run; without it, loop-free order decides.
llvm::SmallVector<PlacedStep, 32> place_steps(llvm::Function& function,
                                              llvm::ArrayRef<std::pair<llvm::BasicBlock*, BlockMeter>> meters,
                                              const llvm::BlockFrequencyInfo* frequencies);

}  // namespace metering
