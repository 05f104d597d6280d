// Loops whose step is tallied once on exit instead of on every iteration.
//
// A loop of a single block that observes nothing (no call, no resume, no
// return inside it) and whose block advances a 64-bit induction variable by
// a fixed power of two (a pointer walking an array, a counter) executes its
// block exactly k = (advanced - start) / stride times by the time it leaves,
// where `advanced` is the variable as the last iteration advanced it.  Fuel being linear in
// counts and the signature linear over GF(2), the block's placed step adds
// the same as k steps when it adds fuel * k and mixes its constant when k is
// odd, once, on each exit edge, before anything can observe the pending
// values.  The stride is at most 256 bytes or units, so the difference of
// two values would wrap only after 2^55 iterations: far beyond any run.
//
// A loop of several blocks is tallied the same way when it is innermost and
// acyclic apart from its one back edge, observes nothing, and leaves only
// from its latch, the block that ends every iteration: then every block of
// the loop that dominates the latch runs exactly once per iteration, k times
// in all, with k counted by an induction variable of the header.  Those
// blocks' charges are taken out of the placement and added once on the exit;
// the loop's other blocks (the arms of a branch inside it) keep steps of
// their own.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

#include <utility>

#include "step_placement.hpp"

namespace llvm {
class BasicBlock;
class DominatorTree;
class LoopInfo;
class PHINode;
class Value;
}  // namespace llvm

namespace metering {

struct CountedLoop {
  PlacedStep step;            // the loop block's step, no longer placed in it
  llvm::PHINode* induction;   // advanced by `stride` on every iteration
  llvm::Value* advanced;      // its value as advanced by the iteration
  llvm::Value* start;         // its value on entry
  int log2_stride;            // |stride| = 2^log2_stride
  bool descending;            // stride < 0
  llvm::BasicBlock* exit;     // the block the loop's latch leaves for
};

// Takes the blocks of the loops of several blocks that can be tallied out of
// `meters` (before the placement); each loop's step carries their summed
// charge and constant and names the latch.
llvm::SmallVector<CountedLoop, 4> take_counted_loop_blocks(
    const llvm::LoopInfo& loops, const llvm::DominatorTree& dominators,
    llvm::SmallVectorImpl<std::pair<llvm::BasicBlock*, BlockMeter>>& meters);

// Takes the steps of single-block loops that can be tallied out of `steps`.
llvm::SmallVector<CountedLoop, 4> take_counted_loops(llvm::SmallVectorImpl<PlacedStep>& steps);

// The blocks on the exit edges of a counted loop (split off where needed),
// each the place where the loop's tally goes.
llvm::SmallVector<llvm::BasicBlock*, 2> loop_exit_blocks(const CountedLoop& loop);

}  // namespace metering
