#include "counted_loops.hpp"

#include <llvm/ADT/STLExtras.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "accumulator_promotion.hpp"

namespace metering {
namespace {

using namespace llvm;

constexpr std::int64_t kLargestStride = 256;

// The fixed amount by which `next` advances `phi`, in bytes for pointers.
std::optional<std::int64_t> stride_of(const PHINode& phi, const Value* next) {
  if (phi.getType()->isIntegerTy(64)) {
    const auto* add = dyn_cast<BinaryOperator>(next);
    if (add == nullptr || add->getOpcode() != Instruction::Add) return std::nullopt;
    const Value* other = add->getOperand(0) == &phi ? add->getOperand(1)
                         : add->getOperand(1) == &phi ? add->getOperand(0)
                                                      : nullptr;
    const auto* constant = dyn_cast_or_null<ConstantInt>(other);
    if (constant == nullptr || constant->getBitWidth() > 64) return std::nullopt;
    return constant->getSExtValue();
  }
  if (phi.getType()->isPointerTy()) {
    const auto* gep = dyn_cast<GEPOperator>(next);
    if (gep == nullptr || gep->getPointerOperand() != &phi) return std::nullopt;
    const DataLayout& layout = phi.getModule()->getDataLayout();
    if (layout.getPointerSizeInBits(gep->getPointerAddressSpace()) != 64) return std::nullopt;
    APInt offset(64, 0);
    if (!gep->accumulateConstantOffset(layout, offset)) return std::nullopt;
    return offset.getSExtValue();
  }
  return std::nullopt;
}

std::optional<CountedLoop> counted_loop(const PlacedStep& step) {
  BasicBlock* block = step.block;
  auto* branch = dyn_cast<BranchInst>(block->getTerminator());
  if (branch == nullptr || !branch->isConditional()) return std::nullopt;
  if (branch->getSuccessor(0) != block && branch->getSuccessor(1) != block) return std::nullopt;
  if (branch->getSuccessor(0) == branch->getSuccessor(1)) return std::nullopt;
  // Entered from one block only, so every entry starts the variable afresh
  // from a value that dominates the exits.
  BasicBlock* outside = nullptr;
  for (BasicBlock* predecessor : predecessors(block)) {
    if (predecessor == block) continue;
    if (outside != nullptr && outside != predecessor) return std::nullopt;
    outside = predecessor;
  }
  if (outside == nullptr || block->hasNPredecessorsOrMore(3)) return std::nullopt;
  if (any_of(*block, [](const Instruction& instruction) { return observes_accumulators(instruction); })) {
    return std::nullopt;
  }
  for (PHINode& phi : block->phis()) {
    const std::optional<std::int64_t> stride = stride_of(phi, phi.getIncomingValueForBlock(block));
    if (!stride || *stride == 0 || std::abs(*stride) > kLargestStride || !isPowerOf2_64(std::abs(*stride))) continue;
    return CountedLoop{step, &phi, phi.getIncomingValueForBlock(block), phi.getIncomingValueForBlock(outside),
                       static_cast<int>(Log2_64(static_cast<std::uint64_t>(std::abs(*stride)))), *stride < 0};
  }
  return std::nullopt;
}

}  // namespace

SmallVector<CountedLoop, 4> take_counted_loops(SmallVectorImpl<PlacedStep>& steps) {
  SmallVector<CountedLoop, 4> loops;
  for (const PlacedStep& step : steps) {
    if (step.at_end) continue;
    if (std::optional<CountedLoop> loop = counted_loop(step)) loops.push_back(*loop);
  }
  llvm::erase_if(steps, [&](const PlacedStep& step) {
    return !step.at_end && any_of(loops, [&](const CountedLoop& loop) { return loop.step.block == step.block; });
  });
  return loops;
}

SmallVector<BasicBlock*, 2> loop_exit_blocks(const CountedLoop& loop) {
  BasicBlock* block = loop.step.block;
  auto* branch = cast<BranchInst>(block->getTerminator());
  BasicBlock* exit = branch->getSuccessor(0) == block ? branch->getSuccessor(1) : branch->getSuccessor(0);
  // An exit reached from elsewhere too gets a block of its own on this edge.
  if (exit->getSinglePredecessor() == block) return {exit};
  return {SplitEdge(block, exit)};
}

}  // namespace metering
