#include "counted_loops.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/ErrorHandling.h>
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
    BasicBlock* exit = branch->getSuccessor(0) == block ? branch->getSuccessor(1) : branch->getSuccessor(0);
    return CountedLoop{step, &phi, phi.getIncomingValueForBlock(block), phi.getIncomingValueForBlock(outside),
                       static_cast<int>(Log2_64(static_cast<std::uint64_t>(std::abs(*stride)))), *stride < 0,
                       exit};
  }
  return std::nullopt;
}

// Whether the blocks of `loop` form no cycle once its back edges are
// removed: then no block runs twice in one iteration.  (An irreducible
// cycle inside a loop is no loop of its own, so being innermost is not
// enough.)
bool acyclic_body(const Loop& loop) {
  enum class Mark { unseen, open, done };
  DenseMap<const BasicBlock*, Mark> marks;
  for (const BasicBlock* block : loop.blocks()) marks[block] = Mark::unseen;
  SmallVector<std::pair<const BasicBlock*, const_succ_iterator>, 8> path;
  const BasicBlock* header = loop.getHeader();
  marks[header] = Mark::open;
  path.emplace_back(header, succ_begin(header));
  while (!path.empty()) {
    auto& [block, next] = path.back();
    if (next == succ_end(block)) {
      marks[block] = Mark::done;
      path.pop_back();
      continue;
    }
    const BasicBlock* successor = *next++;
    if (successor == header || !loop.contains(successor)) continue;
    Mark& mark = marks[successor];
    if (mark == Mark::open) return false;
    if (mark == Mark::unseen) {
      mark = Mark::open;
      path.emplace_back(successor, succ_begin(successor));
    }
  }
  return true;
}

std::optional<CountedLoop> counted_loop_of_blocks(const Loop& loop, const DominatorTree& dominators,
                                                  const DenseMap<const BasicBlock*, BlockMeter>& charges) {
  if (!loop.isInnermost() || loop.getNumBlocks() < 2) return std::nullopt;
  BasicBlock* header = loop.getHeader();
  BasicBlock* latch = loop.getLoopLatch();
  BasicBlock* outside = loop.getLoopPredecessor();
  if (latch == nullptr || outside == nullptr || loop.getExitingBlock() != latch) return std::nullopt;
  if (!header->hasNPredecessors(2)) return std::nullopt;
  auto* branch = dyn_cast<BranchInst>(latch->getTerminator());
  if (branch == nullptr || !branch->isConditional()) return std::nullopt;
  BasicBlock* exit = branch->getSuccessor(0) == header ? branch->getSuccessor(1) : branch->getSuccessor(0);
  if (exit == header || loop.contains(exit)) return std::nullopt;
  for (const BasicBlock* block : loop.blocks()) {
    if (any_of(*block, [](const Instruction& instruction) { return observes_accumulators(instruction); })) {
      return std::nullopt;
    }
  }
  if (!acyclic_body(loop)) return std::nullopt;
  for (PHINode& phi : header->phis()) {
    const std::optional<std::int64_t> stride = stride_of(phi, phi.getIncomingValueForBlock(latch));
    if (!stride || *stride == 0 || std::abs(*stride) > kLargestStride || !isPowerOf2_64(std::abs(*stride))) continue;
    PlacedStep step{latch, 0, 0, false};
    for (BasicBlock* block : loop.blocks()) {
      if (!dominators.dominates(block, latch)) continue;
      const BlockMeter meter = charges.lookup(block);
      step.fuel += meter.charge;
      step.signature ^= meter.constant;
    }
    return CountedLoop{step, &phi, phi.getIncomingValueForBlock(latch), phi.getIncomingValueForBlock(outside),
                       static_cast<int>(Log2_64(static_cast<std::uint64_t>(std::abs(*stride)))), *stride < 0,
                       exit};
  }
  return std::nullopt;
}

}  // namespace

SmallVector<CountedLoop, 4> take_counted_loop_blocks(const LoopInfo& loops, const DominatorTree& dominators,
                                                     SmallVectorImpl<std::pair<BasicBlock*, BlockMeter>>& meters) {
  DenseMap<const BasicBlock*, BlockMeter> charges;
  for (const auto& [block, meter] : meters) charges[block] = meter;
  SmallVector<CountedLoop, 4> counted;
  SmallPtrSet<const BasicBlock*, 16> tallied;
  for (const Loop* loop : loops.getLoopsInPreorder()) {
    std::optional<CountedLoop> found = counted_loop_of_blocks(*loop, dominators, charges);
    if (!found || (found->step.fuel == 0 && found->step.signature == 0)) continue;
    for (BasicBlock* block : loop->blocks()) {
      if (dominators.dominates(block, found->step.block)) tallied.insert(block);
    }
    counted.push_back(*found);
  }
  llvm::erase_if(meters, [&](const std::pair<BasicBlock*, BlockMeter>& meter) { return tallied.count(meter.first); });
  return counted;
}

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
  BasicBlock* latch = loop.step.block;
  for (BasicBlock* successor : successors(latch)) {
    // An exit reached from elsewhere too gets a block of its own on this
    // edge; the placement may have given it one already.
    if (successor == loop.exit) {
      if (successor->getSinglePredecessor() == latch) return {successor};
      return {SplitEdge(latch, successor)};
    }
    if (successor->getSinglePredecessor() == latch && successor->getUniqueSuccessor() == loop.exit) return {successor};
  }
  report_fatal_error("brenmar metering: a counted loop lost its exit");
}

}  // namespace metering
