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
// A loop of several blocks is tallied through its latch, the block that ends
// every iteration, when it is innermost, is entered from one block, and its
// header steps a 64-bit induction variable as above on every way round: the
// latch then runs exactly k times by the time the variable has travelled
// k strides since the loop was entered.  The placement takes the latch's
// own edge last (step_placement.hpp), so whatever a way round the loop
// charges lands there; that step is taken out of the latch and tallied.
// Such a loop may call out and may be left from other blocks than its
// latch.  Where the pending values are observed inside it (a call, the
// latch excepted), the iterations so far are counted from the variable's
// value on that iteration, and counting starts again from there; an edge
// leaving it elsewhere than from its latch counts the iterations so far the
// same way.  Both need the tally to be summed where the accumulators are
// next observed (accumulator_promotion.hpp: DeferredTally).
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>

#include <cstdint>
#include <utility>

#include "step_placement.hpp"

namespace llvm {
class BasicBlock;
class Instruction;
class LoopInfo;
class PHINode;
class Value;
}  // namespace llvm

namespace metering {

struct CountedLoop {
  PlacedStep step;            // the step of the loop's latch, no longer placed in it
  llvm::PHINode* induction;   // advanced by `stride` on every iteration
  llvm::Value* advanced;      // its value as advanced by the iteration
  llvm::Value* start;         // its value on entry
  int log2_stride;            // |stride| = 2^log2_stride
  bool descending;            // stride < 0
  llvm::BasicBlock* exit;     // the block the loop's latch leaves for
  llvm::BasicBlock* outside;  // the block the loop is entered from
  // Loops of several blocks: the loop's blocks, the calls inside it that
  // observe the accumulators, and the edges that leave it elsewhere than from
  // the latch (other than by unwinding from an invoke of those calls).
  llvm::SmallVector<llvm::BasicBlock*, 8> body;
  llvm::SmallVector<llvm::Instruction*, 2> observations;
  llvm::SmallVector<std::pair<llvm::BasicBlock*, llvm::BasicBlock*>, 2> side_exits;

  // Whether the iterations so far are counted anywhere but on the latch's exit.
  bool counted_inside() const { return !observations.empty() || !side_exits.empty(); }
};

// The loops of several blocks that can be tallied through their latch, found
// before the placement (which must take their latches' own edges last).
llvm::SmallVector<CountedLoop, 4> find_latch_counted_loops(const llvm::LoopInfo& loops);

// After the placement: moves the steps placed in each loop's latch into the
// loop's step, and drops the loops whose latch got none.
void take_latch_steps(llvm::SmallVectorImpl<CountedLoop>& loops, llvm::SmallVectorImpl<PlacedStep>& steps);

// Takes the steps of single-block loops that can be tallied out of `steps`.
llvm::SmallVector<CountedLoop, 4> take_counted_loops(llvm::SmallVectorImpl<PlacedStep>& steps);

// The blocks on the exit edges of a counted loop's latch (split off where
// needed), each the place where the loop's tally goes.
llvm::SmallVector<llvm::BasicBlock*, 2> loop_exit_blocks(const CountedLoop& loop);

// A block of its own on each of the loop's side exits.
llvm::SmallVector<llvm::BasicBlock*, 2> side_exit_blocks(const CountedLoop& loop);

// The instructions below append what they create (never the program's own
// values, nor what folds to a constant) to `created`, for the caller to tag.

// How far a counted loop's induction variable went from `from` to `to`
// (64-bit integers or pointers), as a 64-bit integer.
llvm::Value* distance_between(llvm::IRBuilder<>& builder, const CountedLoop& loop, llvm::Value* from, llvm::Value* to,
                              llvm::SmallVectorImpl<llvm::Instruction*>& created);

// What k runs of a step add, from a distance of k strides of 2^log2_stride
// (a sum of distances, possibly negative): k times its fuel; its signature
// constant when k is odd.  Null for a zero amount.
llvm::Value* tally_fuel(llvm::IRBuilder<>& builder, llvm::Value* distance, int log2_stride, std::uint64_t fuel,
                        llvm::SmallVectorImpl<llvm::Instruction*>& created);
llvm::Value* tally_signature(llvm::IRBuilder<>& builder, llvm::Value* distance, int log2_stride,
                             std::uint64_t signature, llvm::SmallVectorImpl<llvm::Instruction*>& created);

}  // namespace metering
