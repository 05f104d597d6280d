#include "run_estimates.hpp"

#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/xxhash.h>

#include <algorithm>

namespace metering {

using namespace llvm;

std::uint64_t profile_slot(StringRef function, unsigned block, Counted counted) {
  const std::string key =
      (function + Twine('\0') + Twine(block) + Twine('\0') + Twine(static_cast<int>(counted))).str();
  return xxHash64(key) & (kProfileSlots - 1);
}

GlobalVariable* profile_table(Module& module) {
  const StringRef name(kProfileTable.data(), kProfileTable.size());
  if (GlobalVariable* existing = module.getNamedGlobal(name)) return existing;
  auto* type = ArrayType::get(Type::getInt64Ty(module.getContext()), kProfileSlots);
  // With external linkage and no initializer this is a declaration, which the linker or loader
  // must resolve.
  auto* table = new GlobalVariable(module, type, /*isConstant=*/false, GlobalValue::ExternalLinkage,
                                   /*Initializer=*/nullptr, name);
  table->setAlignment(Align(64));
  return table;
}

void insert_profile_counters(Function& function, GlobalVariable& table, unsigned metering_kind, MDNode* tag) {
  Type* int64 = Type::getInt64Ty(function.getContext());
  auto add_to = [&](IRBuilder<>& builder, std::uint64_t slot, Value* amount) {
    Value* address = builder.CreateConstInBoundsGEP2_64(table.getValueType(), &table, 0, slot);
    LoadInst* count = builder.CreateAlignedLoad(int64, address, Align(8));
    Value* sum = builder.CreateAdd(count, amount);
    StoreInst* store = builder.CreateAlignedStore(sum, address, Align(8));
    // Constants are no instructions and carry no metadata, so the cast skips the constant 1 and an
    // address folded to a constant.
    for (Value* value : {address, static_cast<Value*>(count), sum, static_cast<Value*>(store), amount}) {
      if (auto* instruction = dyn_cast<Instruction>(value)) instruction->setMetadata(metering_kind, tag);
    }
  };
  SmallVector<BasicBlock*, 32> blocks;
  for (BasicBlock& block : function) blocks.push_back(&block);
  for (unsigned number = 0; number < blocks.size(); ++number) {
    BasicBlock* block = blocks[number];
    // A block without an insertion point gets no counter but still uses up its number, so later
    // blocks keep theirs.
    if (block->getFirstInsertionPt() == block->end()) continue;
    IRBuilder<> at_start(block, block->getFirstInsertionPt());
    add_to(at_start, profile_slot(function.getName(), number, Counted::starts), ConstantInt::get(int64, 1));
    auto* branch = dyn_cast<BranchInst>(block->getTerminator());
    if (branch == nullptr || !branch->isConditional()) continue;
    IRBuilder<> at_end(branch);
    // The widened condition adds 1 when the first successor is taken and 0 otherwise, so no extra
    // branch is needed; the second successor's count is later derived by subtraction.
    add_to(at_end, profile_slot(function.getName(), number, Counted::first_successor),
           at_end.CreateZExt(branch->getCondition(), int64));
  }
}

BlockProfile BlockProfile::load(const std::string& path) {
  auto buffer = MemoryBuffer::getFile(path, /*IsText=*/true);
  if (!buffer)
    report_fatal_error(Twine("brenmar metering: cannot read the block profile ") + path + ": " +
                       buffer.getError().message());
  BlockProfile profile;
  SmallVector<StringRef, 0> lines;
  (*buffer)->getBuffer().split(lines, '\n', -1, /*KeepEmpty=*/false);
  unsigned line_number = 0;
  for (StringRef line : lines) {
    ++line_number;
    const auto [slot_text, count_text] = line.trim().split(' ');
    std::uint64_t slot = 0;
    std::uint64_t count = 0;
    if (slot_text.getAsInteger(10, slot) || count_text.trim().getAsInteger(10, count) || slot >= kProfileSlots) {
      report_fatal_error(Twine("brenmar metering: ") + path + ":" + Twine(line_number) + ": expected a slot below " +
                         Twine(kProfileSlots) + " and a count, found '" + line + "'");
    }
    profile.counts_[slot] += count;
  }
  return profile;
}

RunEstimates::RunEstimates(const Function& function, const BlockProfile* profile, const BlockFrequencyInfo* frequencies,
                           const BranchProbabilityInfo* probabilities)
    : name_(function.getName()), profile_(profile), frequencies_(frequencies), probabilities_(probabilities) {
  unsigned number = 0;
  for (const BasicBlock& block : function) numbers_[&block] = number++;
  // A function the training run never entered ranks by the static estimates.
  measured_ = profile_ != nullptr && !function.empty() && count(&function.getEntryBlock(), Counted::starts) > 0;
}

// Needs a non-null profile_; callers ensure it through measured_ or their own null check.
double RunEstimates::count(const BasicBlock* block, Counted counted) const {
  const auto found = numbers_.find(block);
  if (found == numbers_.end()) return 0;
  return static_cast<double>(profile_->count(profile_slot(name_, found->second, counted)));
}

double RunEstimates::block(const BasicBlock* block) const {
  if (measured_) return count(block, Counted::starts);
  if (frequencies_ == nullptr) return 1.0;
  return static_cast<double>(frequencies_->getBlockFreq(block).getFrequency());
}

double RunEstimates::edge(const BasicBlock* source, unsigned successor) const {
  const double runs = block(source);
  const auto* branch = dyn_cast<BranchInst>(source->getTerminator());
  if (measured_ && branch != nullptr) {
    if (!branch->isConditional()) return runs;
    // Colliding slots can push the first-successor count above the block's starts. With 10 starts,
    // a count of 7 gives edges of 7 and 3, while 12 is capped to give 10 and 0, never a negative
    // edge.
    const double first = std::min(runs, count(source, Counted::first_successor));
    return successor == 0 ? first : runs - first;
  }
  if (probabilities_ == nullptr) return runs / std::max(1u, source->getTerminator()->getNumSuccessors());
  return runs * probabilities_->getEdgeProbability(source, successor).getNumerator() /
         static_cast<double>(BranchProbability::getDenominator());
}

bool RunEstimates::attach_branch_weights(Function& function) const {
  if (!measured_) return false;
  MDBuilder builder(function.getContext());
  for (BasicBlock& block : function) {
    auto* branch = dyn_cast<BranchInst>(block.getTerminator());
    if (branch == nullptr || !branch->isConditional() || !numbers_.count(&block)) continue;
    // The cap leaves room for the added 1 in 32 bits, and the 1 keeps a branch direction never
    // seen in training from weighing zero: counts 0 and 7 become 1 and 8.
    auto weight = [](double runs) { return static_cast<std::uint32_t>(std::min(runs, 4e9)) + 1; };
    branch->setMetadata(LLVMContext::MD_prof,
                        builder.createBranchWeights(weight(edge(&block, 0)), weight(edge(&block, 1))));
  }
  return true;
}

double RunEstimates::edge_to(const BasicBlock* source, const BasicBlock* target) const {
  const Instruction* terminator = source->getTerminator();
  double runs = 0;
  // A switch may reach one target through several slots, so their runs are summed; a target that
  // is no successor gets 0.
  for (unsigned slot = 0; slot < terminator->getNumSuccessors(); ++slot) {
    if (terminator->getSuccessor(slot) == target) runs += edge(source, slot);
  }
  return runs;
}

}  // namespace metering
