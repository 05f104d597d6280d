// The counting convention of the metering pass: how much fuel a basic block
// charges and which 64-bit constant it mixes into the runtime signature.
//
// A block's charge N is the number of units of work it does, counted over the
// optimised IR at the point where the pass runs (the end of the optimisation
// pipeline, after inlining), before anything is inserted:
//
//  - every instruction counts 1, except
//  - instructions that emit no code count 0: PHI nodes, bitcasts, freeze,
//    and the intrinsics that only carry information (debug records,
//    lifetime and invariant markers, assume, noalias scope declarations,
//    pseudo probes, donothing);
//  - a call or invoke of a real function counts one unit per argument it passes
//    and one more when its result is used: the callee's own blocks pay for the
//    callee's work, the caller pays for handing values over and taking one back.
//    So a block that only calls a function without arguments charges nothing
//    for the call.  Calls of other intrinsics count 1, like any instruction;
//  - terminators that only transfer control count 0: `ret` (its value, when
//    computed, was counted where it was computed; a constant or an argument
//    costs nothing), unconditional `br` and `unreachable`.  A conditional
//    `br`, a `switch`, an `indirectbr` and a `resume` count 1.
//
// Blocks whose charge comes to 0 (a block that only jumps, a block that returns
// a constant or an argument, the arm of a multi-way branch that only selects a
// value for the join, a block that only calls a function without arguments and
// returns) get no per-block step at all.
//
// Constants come in families.  The family is chosen by the charge: its base
// value is a fixed 64-bit hash of N.  The member is chosen by the block's
// shape: the base rotated left by twice (a hash of the opcode names of the
// counted instructions, in order) modulo 32, so by 0, 2, ..., 62 bits.  Both
// hashes are fixed functions of the IR text, so identical builds give
// identical constants, and no constant is ever zero.
#pragma once

#include <cstdint>

namespace llvm {
class BasicBlock;
class Instruction;
}  // namespace llvm

namespace metering {

struct BlockMeter {
  std::uint64_t charge = 0;    // N; 0 means the block gets no step
  std::uint64_t constant = 0;  // C; meaningful only when charge >= 1
};

// The units one instruction contributes to its block's charge.
std::uint64_t instruction_charge(const llvm::Instruction& instruction);

// The charge and constant of a block as it stands now.
BlockMeter meter_block(const llvm::BasicBlock& block);

// The base value of the family of blocks charging `charge`; never zero.
std::uint64_t family_base(std::uint64_t charge);

}  // namespace metering
