/*
 * Walks a block's instructions once, summing the units each one costs and hashing the opcode names
 * of those that cost something. The sum picks a base value and the hash picks a rotation of it,
 * which together give the block's constant. Nothing is kept between calls, so a result depends on
 * the block alone, and it must be taken before metering code is inserted or that code would be
 * counted too.
 */
#include "block_charge.hpp"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>

namespace metering {
namespace {

// The SplitMix64 finaliser: a fixed bijection of 64-bit words with good
// avalanche, so neighbouring charges get unrelated family bases.
std::uint64_t mix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// FNV-1a over bytes, continued from `hash`.
std::uint64_t fnv1a(std::uint64_t hash, llvm::StringRef bytes) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;

std::uint64_t rotate_left(std::uint64_t value, int bits) {
  // Zero needs its own case because shifting a 64-bit word right by 64 is undefined.
  return bits == 0 ? value : (value << bits) | (value >> (64 - bits));
}

bool emits_no_code(const llvm::IntrinsicInst& intrinsic) {
  if (llvm::isa<llvm::DbgInfoIntrinsic>(intrinsic)) return true;
  switch (intrinsic.getIntrinsicID()) {
    case llvm::Intrinsic::lifetime_start:
    case llvm::Intrinsic::lifetime_end:
    case llvm::Intrinsic::invariant_start:
    case llvm::Intrinsic::invariant_end:
    case llvm::Intrinsic::assume:
    case llvm::Intrinsic::experimental_noalias_scope_decl:
    case llvm::Intrinsic::pseudoprobe:
    case llvm::Intrinsic::donothing:
    case llvm::Intrinsic::sideeffect:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint64_t instruction_charge(const llvm::Instruction& instruction) {
  using namespace llvm;
  if (isa<PHINode>(instruction) || isa<BitCastInst>(instruction) || isa<FreezeInst>(instruction)) return 0;
  // Intrinsic calls are calls as well, so this test must precede the CallBase one, or they would
  // be charged by argument count.
  if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction)) return emits_no_code(*intrinsic) ? 0 : 1;
  if (const auto* call = dyn_cast<CallBase>(&instruction)) {
    // A call passing two arguments whose result is used costs 3; with the result ignored it costs
    // 2.
    return call->arg_size() + (call->use_empty() ? 0 : 1);
  }
  if (isa<ReturnInst>(instruction) || isa<UnreachableInst>(instruction)) return 0;
  if (const auto* branch = dyn_cast<BranchInst>(&instruction)) return branch->isConditional() ? 1 : 0;
  return 1;
}

std::uint64_t family_base(std::uint64_t charge) {
  std::uint64_t base = mix64(charge);
  // mix64 is a bijection, so exactly one charge maps to zero; step past it.
  while (base == 0) base = mix64(base + charge + 1);
  return base;
}

BlockMeter meter_block(const llvm::BasicBlock& block) {
  BlockMeter meter;
  std::uint64_t shape = kFnvOffsetBasis;
  for (const llvm::Instruction& instruction : block) {
    const std::uint64_t units = instruction_charge(instruction);
    // Skipping before the hash keeps free instructions out of the shape, so debug intrinsics
    // change neither charge nor constant.
    if (units == 0) continue;
    meter.charge += units;
    shape = fnv1a(shape, instruction.getOpcodeName());
    // The separator marks where one opcode name ends, so different sequences cannot run together
    // into the same bytes.
    shape = fnv1a(shape, ";");
  }
  if (meter.charge == 0) return meter;
  // A shape with remainder 5 rotates by 10 bits.
  const int rotation = static_cast<int>(2 * (shape % 32));
  meter.constant = rotate_left(family_base(meter.charge), rotation);
  return meter;
}

}  // namespace metering
