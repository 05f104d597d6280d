#include "accumulator_promotion.hpp"

#include "counted_loops.hpp"

#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

#include "counted_loops.hpp"

namespace metering {

using namespace llvm;

namespace {

constexpr StringLiteral kAllocatorNames[] = {
#define METERING_ALLOCATOR_SITE(name, kind) #name,
#include "metering/metering_names.def"
};

// The shared allocator's four operations return to their caller, with a
// block or null, and never commit or unwind: a refusal is handed to the
// allocation-failure handler by a call of its own, and only that handler may
// raise.  So no call of the four needs the pending values flushed, whether or
// not it is marked nounwind; an invoke of one keeps them in registers on its
// edges like any other.
bool is_quiet_allocator_call(const CallBase& call) {
  const auto* callee = dyn_cast<Function>(call.getCalledOperand()->stripPointerCasts());
  return callee != nullptr && is_contained(kAllocatorNames, callee->getName());
}

}  // namespace

bool observes_accumulators(const Instruction& instruction) {
  if (isa<ResumeInst>(instruction) || isa<ReturnInst>(instruction)) return true;
  // Intrinsics other than invoked or throwing ones reach no metered code.
  if (const auto* call = dyn_cast<CallBase>(&instruction)) {
    if (is_quiet_allocator_call(*call)) return false;
    return !isa<IntrinsicInst>(call) || isa<InvokeInst>(call) || !call->doesNotThrow();
  }
  return false;
}

void promote_accumulators(Function& function, ArrayRef<StepAccesses> steps, ArrayRef<DeferredTally> tallies,
                          Value* fuel_address, Value* signature_address, unsigned metering_kind, MDNode* flush_tag,
                          MDNode* step_tag) {
  Type* int64 = Type::getInt64Ty(function.getContext());
  auto is_inserted = [metering_kind](const Instruction& instruction) {
    return instruction.getMetadata(metering_kind) != nullptr;
  };

  BasicBlock& entry = function.getEntryBlock();
  IRBuilder<> builder(&entry, entry.getFirstInsertionPt());
  AllocaInst* fuel_slot = builder.CreateAlloca(int64, nullptr, "metering.fuel");
  AllocaInst* signature_slot = builder.CreateAlloca(int64, nullptr, "metering.signature");
  builder.CreateAlignedStore(ConstantInt::get(int64, 0), fuel_slot, Align(8));
  builder.CreateAlignedStore(ConstantInt::get(int64, 0), signature_slot, Align(8));
  for (const StepAccesses& step : steps) {
    step.fuel_load->setOperand(0, fuel_slot);
    step.fuel_store->setOperand(1, fuel_slot);
    step.signature_load->setOperand(0, signature_slot);
    step.signature_store->setOperand(1, signature_slot);
  }

  // Returns are reached through their commit call, which is a flush point of
  // its own; the return itself needs none.
  SmallVector<Instruction*, 16> flush_points;
  for (Instruction& instruction : instructions(function)) {
    if (observes_accumulators(instruction) && !isa<ReturnInst>(instruction)) flush_points.push_back(&instruction);
  }
  SmallVector<BinaryOperator*, 32> flushes;
  for (Instruction* point : flush_points) {
    IRBuilder<> at(point);
    // Inside a loop counted inside, the iterations so far first.
    SmallVector<std::pair<const DeferredTally*, Value*>, 2> counted_here;
    for (const DeferredTally& tally : tallies) {
      if (!is_contained(tally.loop->observations, point)) continue;
      SmallVector<Instruction*, 8> created;
      Value* travelled = distance_between(at, *tally.loop, tally.loop->start, tally.loop->induction, created);
      LoadInst* sum = at.CreateAlignedLoad(int64, tally.distance, Align(8));
      Value* added = at.CreateAdd(sum, travelled);
      created.append({sum, cast<Instruction>(added), at.CreateAlignedStore(added, tally.distance, Align(8))});
      for (Instruction* instruction : created) instruction->setMetadata(metering_kind, step_tag);
      counted_here.emplace_back(&tally, travelled);
    }
    // The deferred tallies next: they add to the pending values that the
    // flush below hands on.
    for (const DeferredTally& tally : tallies) {
      SmallVector<Instruction*, 12> created;
      LoadInst* distance = at.CreateAlignedLoad(int64, tally.distance, Align(8));
      created.push_back(distance);
      auto add_into = [&](AllocaInst* slot, Value* amount, Instruction::BinaryOps operation) {
        if (amount == nullptr) return;
        LoadInst* pending = at.CreateAlignedLoad(int64, slot, Align(8));
        Value* combined = at.CreateBinOp(operation, pending, amount);
        created.append({pending, cast<Instruction>(combined), at.CreateAlignedStore(combined, slot, Align(8))});
      };
      const int log2_stride = tally.loop->log2_stride;
      add_into(fuel_slot, tally_fuel(at, distance, log2_stride, tally.fuel, created), Instruction::Add);
      add_into(signature_slot, tally_signature(at, distance, log2_stride, tally.loop->step.signature, created),
               Instruction::Xor);
      created.push_back(at.CreateAlignedStore(ConstantInt::get(int64, 0), tally.distance, Align(8)));
      for (Instruction* instruction : created) instruction->setMetadata(metering_kind, step_tag);
    }
    // The iterations just tallied are counted again by the loop's exit.
    for (const auto& [tally, travelled] : counted_here) {
      Value* negated = at.CreateNeg(travelled);
      if (auto* instruction = dyn_cast<Instruction>(negated)) instruction->setMetadata(metering_kind, step_tag);
      at.CreateAlignedStore(negated, tally->distance, Align(8))->setMetadata(metering_kind, step_tag);
    }
    auto flush = [&](AllocaInst* slot, Value* address, Instruction::BinaryOps operation) {
      LoadInst* pending = at.CreateAlignedLoad(int64, slot, Align(8));
      LoadInst* current = at.CreateAlignedLoad(int64, address, Align(8));
      auto* combined = cast<BinaryOperator>(at.CreateBinOp(operation, current, pending));
      StoreInst* stored = at.CreateAlignedStore(combined, address, Align(8));
      StoreInst* cleared = at.CreateAlignedStore(ConstantInt::get(int64, 0), slot, Align(8));
      for (Instruction* inserted :
           {static_cast<Instruction*>(pending), static_cast<Instruction*>(current), static_cast<Instruction*>(combined),
            static_cast<Instruction*>(stored), static_cast<Instruction*>(cleared)}) {
        inserted->setMetadata(metering_kind, flush_tag);
      }
      flushes.push_back(combined);
    };
    flush(fuel_slot, fuel_address, Instruction::Add);
    flush(signature_slot, signature_address, Instruction::Xor);
  }

  SmallVector<AllocaInst*, 8> slots = {fuel_slot, signature_slot};
  for (const DeferredTally& tally : tallies) slots.push_back(tally.distance);
  DominatorTree dominators(function);
  PromoteMemToReg(slots, dominators);

  // Steps that start from a cleared value now add constants to constants
  // (often the whole charge of a block between two calls): fold them, so
  // such a flush adds one constant.  A step may also add nothing to one of
  // the two values (a placed step whose charges cancel): drop that half.
  // A deferred tally reaching a point with nothing travelled since the last
  // one folds away the same way, its arithmetic being wholly constant.
  const DataLayout& layout = function.getParent()->getDataLayout();
  bool folded = true;
  while (folded) {
    folded = false;
    for (Instruction& instruction : make_early_inc_range(instructions(function))) {
      if (!is_inserted(instruction) || !(isa<BinaryOperator>(instruction) || isa<FreezeInst>(instruction))) continue;
      auto* operation = dyn_cast<BinaryOperator>(&instruction);
      if (operation == nullptr ||
          (operation->getOpcode() != Instruction::Add && operation->getOpcode() != Instruction::Xor)) {
        // The tallies' other arithmetic: only what is wholly constant, by
        // LLVM's own folding rules.
        if (!all_of(instruction.operands(), [](const Use& use) { return isa<Constant>(use.get()); })) continue;
        if (Constant* value = ConstantFoldInstruction(&instruction, layout)) {
          instruction.replaceAllUsesWith(value);
          instruction.eraseFromParent();
          folded = true;
        }
        continue;
      }
      // The steps' and flushes' own additions and XORs.
      auto* left = dyn_cast<ConstantInt>(operation->getOperand(0));
      auto* right = dyn_cast<ConstantInt>(operation->getOperand(1));
      // x + 0, x ^ 0, 0 + x, 0 ^ x: the other operand.
      const bool step = operation->getMetadata(metering_kind) != flush_tag;
      ConstantInt* constant = right != nullptr ? right : left;
      if (step && constant != nullptr && constant->isZero() && (left == nullptr || right == nullptr)) {
        operation->replaceAllUsesWith(operation->getOperand(right != nullptr ? 0 : 1));
        operation->eraseFromParent();
        folded = true;
        continue;
      }
      if (left == nullptr || right == nullptr) continue;
      const APInt value = operation->getOpcode() == Instruction::Add ? left->getValue() + right->getValue()
                                                                     : left->getValue() ^ right->getValue();
      operation->replaceAllUsesWith(ConstantInt::get(int64, value));
      operation->eraseFromParent();
      folded = true;
    }
  }

  // Where nothing was charged since the last flush, the flush adds zero:
  // drop it.
  for (BinaryOperator* combined : flushes) {
    auto* pending = dyn_cast<ConstantInt>(combined->getOperand(1));
    if (pending == nullptr || !pending->isZero()) continue;
    auto* current = cast<LoadInst>(combined->getOperand(0));
    for (User* user : make_early_inc_range(combined->users())) cast<Instruction>(user)->eraseFromParent();
    combined->eraseFromParent();
    current->eraseFromParent();
  }
}

}  // namespace metering
