// Keeping a function's metering in registers between the points where the
// thread's accumulators can be observed.
//
// A point observes the accumulators when code other than the function's own
// can read them there: every call or invoke (the callee may commit, or
// unwind), except calls of intrinsics that reach no metered code, and every
// `resume` (the frame is left without a commit).  Returns count too, through
// the commit call placed before each of them.
//
// promote_accumulators turns each step's accesses into a pair of
// function-local values holding what has been charged and mixed since the
// last observation point; before every such point those values are added
// into the accumulators and start again from zero.  Every callee, every
// commit and every unwinding therefore finds the accumulators exactly as
// steps writing them directly would have left them, while a step is one
// register add and one register xor, and a call-free loop touches no memory
// for its metering at all.
#pragma once

#include <llvm/ADT/ArrayRef.h>

#include <cstdint>

namespace llvm {
class AllocaInst;
class Function;
class Instruction;
class LoadInst;
class MDNode;
class StoreInst;
class Value;
}  // namespace llvm

namespace metering {

struct CountedLoop;

// The four accumulator accesses of one step, as the step inserts them.
struct StepAccesses {
  llvm::LoadInst* fuel_load;
  llvm::StoreInst* fuel_store;
  llvm::LoadInst* signature_load;
  llvm::StoreInst* signature_store;
};

// A counted loop's tally left pending (counted_loops.hpp): each exit adds
// the distance its induction variable travelled to `distance`, a slot of the
// function's own, and only the points that observe the accumulators turn
// the distances summed so far into fuel (iterations times `fuel`) and
// signature (the loop's constant when the iterations are odd).  Both being linear in
// the iteration count, the sum of the distances gives what the tallies of
// every exit would have; a loop left far more often than the function
// reaches such a point pays one addition per exit instead of a whole tally.
//
// A loop counted inside (counted_loops.hpp) is counted before each of its
// own observations too: the distance from its start to the value of its
// induction variable on that iteration joins the sum, which is tallied
// there, and the sum then starts again from minus that distance, so that
// the exit's distance from the start counts only the iterations after.  A
// sum may be negative; the tally divides it by the stride arithmetically,
// and the parity of a count is the same as that of its negation.
struct DeferredTally {
  llvm::AllocaInst* distance;
  const CountedLoop* loop;
  std::uint64_t fuel;  // per iteration: the loop's, or none in unit-step builds
};

// Whether the accumulators must hold their exact values just before
// `instruction` (a commit call counts like any call).
bool observes_accumulators(const llvm::Instruction& instruction);

// `metering_kind` is the metadata kind that marks inserted code; the flushes
// carry `flush_tag`, the additions of the deferred tallies `step_tag`.
void promote_accumulators(llvm::Function& function, llvm::ArrayRef<StepAccesses> steps,
                          llvm::ArrayRef<DeferredTally> tallies, llvm::Value* fuel_address,
                          llvm::Value* signature_address, unsigned metering_kind, llvm::MDNode* flush_tag,
                          llvm::MDNode* step_tag);

}  // namespace metering
