// Where a function's per-block charges are added up: fewer steps, the same
// figures.
//
// Fuel is a sum of each block's charge times its execution count, and the
// signature an XOR of each block's constant over its executions; both are
// group sums (wrapping addition, XOR), so the charges may be added in other
// places so long as the thread's pending values come out exact at every
// point where they can be observed (observes_accumulators: before each call,
// commit and resume).
//
// The placement keeps an offset at every point of the function: what the
// placed steps have added so far, less what the per-block steps would have
// added.  Each block has one offset on entry and one after its step; the
// offset after the step of a block that observes the accumulators is zero,
// and so is the offset on entry to the function.  Between those, the offsets
// are free: a block then adds w + out - in (its weight w, in XOR for
// constants), and a control-flow edge adds in(target) - out(source).  These
// amounts vanish exactly on the edges of a spanning forest of the graph
// whose nodes are the offsets and whose edges are the blocks and the
// control-flow edges; a maximum-frequency forest, rooted at the zero offset,
// leaves steps on the coldest edges only (the optimal counter placement of
// Knuth and of Ball and Larus).  Every cycle keeps one step, so a loop still
// pays one step per iteration, on its coldest edge.
//
// A control-flow edge's amount goes to the start of its target when the
// edge is the target's only way in, to the end of its source when it is the
// source's only way out, and otherwise to a block of its own that splits the
// edge.  Edges into shared exception pads cannot be split: they are kept on
// the forest.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

#include <cstdint>
#include <utility>

#include "block_charge.hpp"

namespace llvm {
class BasicBlock;
class Function;
}  // namespace llvm

namespace metering {

class RunEstimates;

// What a placed step adds: a wrapping fuel amount (possibly "negative") and
// an XOR mask; either may be zero.  A step stands at the block's first
// insertion point, or with `at_end` immediately before its terminator.
struct PlacedStep {
  llvm::BasicBlock* block;
  std::uint64_t fuel;
  std::uint64_t signature;
  bool at_end = false;
};

// The steps that give the same pending values as one step per block with the
// given meters (blocks absent from `meters` charge nothing) at every
// observation point of `function`; splits the edges that need a block of
// their own.  The estimates rank blocks and edges by how often they run;
// among equals, function order decides.  The own edges of
// `taken_last` come after every other edge: a loop latch among them, which
// every way round its loop passes, then gets the amount of the loop's
// cycle, for a counted loop to tally (counted_loops.hpp).
llvm::SmallVector<PlacedStep, 32> place_steps(llvm::Function& function,
                                              llvm::ArrayRef<std::pair<llvm::BasicBlock*, BlockMeter>> meters,
                                              const RunEstimates& estimates,
                                              llvm::ArrayRef<llvm::BasicBlock*> taken_last = {});

}  // namespace metering
