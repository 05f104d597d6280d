#include "counted_loops.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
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

// The limit keeps log2_stride between 0 and 8, so the left shift in tally_signature stays between
// 55 and 63.
constexpr std::int64_t kLargestStride = 256;

// The fixed amount by which `next` advances `phi`, in bytes for pointers.
std::optional<std::int64_t> stride_of(const PHINode& phi, const Value* next) {
  if (phi.getType()->isIntegerTy(64)) {
    const auto* add = dyn_cast<BinaryOperator>(next);
    if (add == nullptr || add->getOpcode() != Instruction::Add) return std::nullopt;
    const Value* other = add->getOperand(0) == &phi   ? add->getOperand(1)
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

// `found` with the first variable of `header` that `latch` advances by a
// power of two, from its value on the way in from `found.outside`; none
// when there is no such variable.
std::optional<CountedLoop> with_induction(CountedLoop found, BasicBlock* header, BasicBlock* latch) {
  for (PHINode& phi : header->phis()) {
    const std::optional<std::int64_t> stride = stride_of(phi, phi.getIncomingValueForBlock(latch));
    if (!stride || *stride == 0 || std::abs(*stride) > kLargestStride || !isPowerOf2_64(std::abs(*stride))) continue;
    found.induction = &phi;
    found.advanced = phi.getIncomingValueForBlock(latch);
    found.start = phi.getIncomingValueForBlock(found.outside);
    // A stride of -8 is stored as log2_stride 3 with descending set; distance_between uses the
    // flag to turn the sign back.
    found.log2_stride = static_cast<int>(Log2_64(static_cast<std::uint64_t>(std::abs(*stride))));
    found.descending = *stride < 0;
    return found;
  }
  return std::nullopt;
}

std::optional<CountedLoop> counted_loop(const PlacedStep& step) {
  BasicBlock* block = step.block;
  auto* branch = dyn_cast<BranchInst>(block->getTerminator());
  if (branch == nullptr || !branch->isConditional()) return std::nullopt;
  if (branch->getSuccessor(0) != block && branch->getSuccessor(1) != block) return std::nullopt;
  // Both edges leading back to the block would leave no exit on which to tally.
  if (branch->getSuccessor(0) == branch->getSuccessor(1)) return std::nullopt;
  // Entered from one block only, so every entry starts the variable afresh
  // from a value that dominates the exits.
  BasicBlock* outside = nullptr;
  for (BasicBlock* predecessor : predecessors(block)) {
    if (predecessor == block) continue;
    if (outside != nullptr && outside != predecessor) return std::nullopt;
    outside = predecessor;
  }
  // The scan above compares blocks, not edges, so a switch entering by two cases still looks like
  // one `outside`. Allowing at most two incoming edges leaves just one from there and the back
  // edge.
  if (outside == nullptr || block->hasNPredecessorsOrMore(3)) return std::nullopt;
  if (any_of(*block, [](const Instruction& instruction) { return observes_accumulators(instruction); })) {
    return std::nullopt;
  }
  CountedLoop found{};
  // The step already carries its fuel and signature here. The body, observations and side exits
  // stay empty, so counted_inside() is false for these loops.
  found.step = step;
  found.exit = branch->getSuccessor(0) == block ? branch->getSuccessor(1) : branch->getSuccessor(0);
  found.outside = outside;
  return with_induction(std::move(found), block, block);
}

// Whether leaving `loop` by the edge from `from` to `to` can be counted on a
// block of its own: a plain branch's edge (split if need be), or the edge of
// an invoke's own normal destination.  An invoke's unwinding edge needs no
// count: the invoke observes the accumulators, and the count made before it
// leaves nothing pending.
enum class SideExit { counted, unwinding, impossible };

SideExit side_exit(const BasicBlock* from, const BasicBlock* to) {
  const Instruction* terminator = from->getTerminator();
  // An invoke may leave the loop only by unwinding. If its normal edge leaves, the answer is
  // impossible and the caller gives up the whole loop.
  if (const auto* invoke = dyn_cast<InvokeInst>(terminator)) {
    return invoke->getUnwindDest() == to && invoke->getNormalDest() != to ? SideExit::unwinding : SideExit::impossible;
  }
  if (!isa<BranchInst>(terminator) && !isa<SwitchInst>(terminator)) return SideExit::impossible;
  if (to->isEHPad()) return SideExit::impossible;
  unsigned edges = 0;
  // A switch can send several cases to the same block. A count placed on one of those edges would
  // miss the others, so exactly one edge is required.
  for (const BasicBlock* successor : successors(from)) edges += successor == to ? 1 : 0;
  return edges == 1 ? SideExit::counted : SideExit::impossible;
}

std::optional<CountedLoop> latch_counted_loop(const Loop& loop) {
  // Single-block loops are left to counted_loop, which works from a placed step.
  if (!loop.isInnermost() || loop.getNumBlocks() < 2) return std::nullopt;
  BasicBlock* header = loop.getHeader();
  BasicBlock* latch = loop.getLoopLatch();
  BasicBlock* outside = loop.getLoopPredecessor();
  // Needs one latch, one block outside that enters, and one edge from each. The variable's phi
  // then has just a starting value and an advanced value.
  if (latch == nullptr || outside == nullptr || !header->hasNPredecessors(2)) return std::nullopt;
  auto* branch = dyn_cast<BranchInst>(latch->getTerminator());
  if (branch == nullptr || !branch->isConditional()) return std::nullopt;
  BasicBlock* exit = branch->getSuccessor(0) == header ? branch->getSuccessor(1) : branch->getSuccessor(0);
  // The latch must choose between another round and leaving. If its other edge stayed inside the
  // loop, there would be no exit edge for the final tally.
  if (exit == header || loop.contains(exit)) return std::nullopt;
  // The latch's step stands before anything in it; nothing in it may see the
  // pending values before the step has run.
  if (any_of(*latch, [](const Instruction& instruction) { return observes_accumulators(instruction); })) {
    return std::nullopt;
  }
  CountedLoop found{};
  for (BasicBlock* block : loop.blocks()) {
    found.body.push_back(block);
    for (Instruction& instruction : *block) {
      if (isa<ResumeInst>(instruction) || isa<ReturnInst>(instruction)) return std::nullopt;
      // The latch was checked above, so what is collected here always stands in one of the other
      // blocks.
      if (observes_accumulators(instruction)) found.observations.push_back(&instruction);
    }
    // The latch's own way out is already held in `exit`; listing it as a side exit too would count
    // it twice.
    if (block == latch) continue;
    for (BasicBlock* successor : successors(block)) {
      if (loop.contains(successor)) continue;
      switch (side_exit(block, successor)) {
        case SideExit::counted:
          found.side_exits.emplace_back(block, successor);
          break;
        case SideExit::unwinding:
          break;
        case SideExit::impossible:
          // One edge that cannot be counted rules out the loop, since leaving by it would lose the
          // iterations so far.
          return std::nullopt;
      }
    }
  }
  // Fuel and signature start at zero because placement has not run yet; take_latch_steps adds the
  // real amounts.
  found.step = PlacedStep{latch, 0, 0, false};
  found.exit = exit;
  found.outside = outside;
  // The phi sits in the header while its advanced value arrives from the latch, so the two blocks
  // differ here, unlike in counted_loop.
  return with_induction(std::move(found), header, latch);
}

}  // namespace

SmallVector<CountedLoop, 4> find_latch_counted_loops(const LoopInfo& loops) {
  SmallVector<CountedLoop, 4> counted;
  for (const Loop* loop : loops.getLoopsInPreorder()) {
    if (std::optional<CountedLoop> found = latch_counted_loop(*loop)) counted.push_back(std::move(*found));
  }
  return counted;
}

void take_latch_steps(SmallVectorImpl<CountedLoop>& loops, SmallVectorImpl<PlacedStep>& steps) {
  for (CountedLoop& loop : loops) {
    for (const PlacedStep& step : steps) {
      if (step.block != loop.step.block) continue;
      // Several steps may stand in one latch. Fuel adds and signatures xor, so steps of fuel 3 and
      // 4 become a single step of 7 with both constants mixed.
      loop.step.fuel += step.fuel;
      loop.step.signature ^= step.signature;
    }
  }
  // Steps are removed only after the sums are complete, because the loop above reads them from
  // this list.
  llvm::erase_if(steps, [&](const PlacedStep& step) {
    return any_of(loops, [&](const CountedLoop& loop) { return loop.step.block == step.block; });
  });
  llvm::erase_if(loops, [](const CountedLoop& loop) { return loop.step.fuel == 0 && loop.step.signature == 0; });
}

SmallVector<CountedLoop, 4> take_counted_loops(SmallVectorImpl<PlacedStep>& steps) {
  SmallVector<CountedLoop, 4> loops;
  for (const PlacedStep& step : steps) {
    if (step.at_end) continue;
    if (std::optional<CountedLoop> loop = counted_loop(step)) loops.push_back(*loop);
  }
  // The at_end test must match the one above: a step at the end of its block was never taken into
  // a loop, so it has to stay in the list.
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
      // Splitting changes the latch's successors, so the function returns at once instead of
      // continuing the iteration.
      return {SplitEdge(latch, successor)};
    }
    // Recognises a block that placement put on the exit edge: entered only from the latch and
    // leading only to the old exit.
    if (successor->getSinglePredecessor() == latch && successor->getUniqueSuccessor() == loop.exit) return {successor};
  }
  // Reached when the latch leads to the exit neither directly nor through one such block. The
  // tally would have nowhere to go, so compilation stops rather than undercounting.
  report_fatal_error("brenmar metering: a counted loop lost its exit");
}

SmallVector<BasicBlock*, 2> side_exit_blocks(const CountedLoop& loop) {
  SmallVector<BasicBlock*, 2> blocks;
  for (const auto& [from, to] : loop.side_exits) {
    // The placement may have split the edge already.
    BasicBlock* target = to;
    for (BasicBlock* successor : successors(from)) {
      if (successor == to || (successor->getSinglePredecessor() == from && successor->getUniqueSuccessor() == to &&
                              !is_contained(loop.body, successor))) {
        target = successor;
      }
    }
    // A target with other predecessors would run the count on their paths too, so this edge gets
    // its own block. Results are in the order of side_exits, one for each pair.
    blocks.push_back(target->getSinglePredecessor() == from ? target : SplitEdge(from, target));
  }
  return blocks;
}

namespace {

Value* noted(Value* value, SmallVectorImpl<Instruction*>& created) {
  if (auto* instruction = dyn_cast<Instruction>(value)) created.push_back(instruction);
  return value;
}

}  // namespace

Value* distance_between(IRBuilder<>& builder, const CountedLoop& loop, Value* from, Value* to,
                        SmallVectorImpl<Instruction*>& created) {
  Type* int64 = builder.getInt64Ty();
  auto as_integer = [&](Value* value) {
    // Only the conversion made here is recorded; an integer operand is passed through without
    // being noted, as it may belong to the program.
    return value->getType()->isPointerTy() ? noted(builder.CreatePtrToInt(value, int64), created) : value;
  };
  Value* value = as_integer(to);
  Value* start = as_integer(from);
  // Swapping the operands makes a downward walk positive: from 80 to 40 with stride -8 the
  // distance is 40, or five iterations.
  return noted(loop.descending ? builder.CreateSub(start, value) : builder.CreateSub(value, start), created);
}

Value* tally_fuel(IRBuilder<>& builder, Value* distance, int log2_stride, std::uint64_t fuel,
                  SmallVectorImpl<Instruction*>& created) {
  if (fuel == 0) return nullptr;
  // The shift must keep the sign because a summed distance can be negative. With log2_stride 3,
  // -24 gives -3 iterations, and fuel 5 then gives -15; a logical shift would give a huge positive
  // count.
  Value* iterations = noted(builder.CreateAShr(distance, log2_stride), created);
  return noted(builder.CreateMul(iterations, builder.getInt64(fuel)), created);
}

Value* tally_signature(IRBuilder<>& builder, Value* distance, int log2_stride, std::uint64_t signature,
                       SmallVectorImpl<Instruction*>& created) {
  if (signature == 0) return nullptr;
  // The count's lowest bit is bit log2_stride of the distance, spread over
  // the whole word as the mask.
  Value* lowest_bit_on_top = noted(builder.CreateShl(distance, 63 - log2_stride), created);
  // The arithmetic shift copies the top bit everywhere, giving all ones or zero; a logical shift
  // would leave just 1.
  Value* odd = noted(builder.CreateAShr(lowest_bit_on_top, 63), created);
  // With log2_stride 3, a distance of 24 is three iterations: bit 3 is set, so the constant passes
  // whole. A distance of 16 is two, bit 3 is clear and the result is zero, which changes nothing
  // when mixed in. For -24 bit 3 is set as well.
  return noted(builder.CreateAnd(odd, builder.getInt64(signature)), created);
}

}  // namespace metering
