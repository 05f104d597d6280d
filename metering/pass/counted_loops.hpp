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
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

#include "step_placement.hpp"

namespace llvm {
class BasicBlock;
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
};

// Takes the steps of single-block loops that can be tallied out of `steps`.
llvm::SmallVector<CountedLoop, 4> take_counted_loops(llvm::SmallVectorImpl<PlacedStep>& steps);

// The blocks on the exit edges of a counted loop (split off where needed),
// each the place where the loop's tally goes.
llvm::SmallVector<llvm::BasicBlock*, 2> loop_exit_blocks(const CountedLoop& loop);

}  // namespace metering
