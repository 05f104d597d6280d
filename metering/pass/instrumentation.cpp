#include "instrumentation.hpp"

#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/MathExtras.h>

#include <algorithm>

#include "run_estimates.hpp"

namespace metering {
namespace {

using namespace llvm;

// ---- Names shared with the runtime and the host ---------------------------

constexpr std::string_view kCounterNames[] = {
#define METERING_COUNTER(name, type, load_value) #name,
#include "metering/metering_names.def"
};

constexpr std::string_view kAccumulatorNames[] = {
#define METERING_ACCUMULATOR(name, type) #name,
#include "metering/metering_names.def"
};

constexpr std::string_view kRoutineNames[] = {
#define METERING_ROUTINE(name) #name,
#include "metering/metering_names.def"
};

struct AllocatorSite {
  std::string_view name;
  SiteKind kind;
};

constexpr AllocatorSite kAllocatorSites[] = {
#define METERING_ALLOCATOR_SITE(name, kind) {#name, SiteKind::kind},
#include "metering/metering_names.def"
};

template <std::size_t N>
constexpr bool listed(const std::string_view (&names)[N], std::string_view name) {
  for (const std::string_view listed_name : names) {
    if (listed_name == name) return true;
  }
  return false;
}

constexpr std::string_view kFuelUsed = "__thread_local_fuel_used";
constexpr std::string_view kSignature = "__thread_local_runtime_signature";
constexpr std::string_view kCommit = "__commit_tls";
constexpr std::string_view kCurrentUsage = "__curr_memory_usage";
constexpr std::string_view kTotalUsage = "__total_memory_usage";
constexpr std::string_view kPeakUsage = "__max_memory_usage";
static_assert(listed(kAccumulatorNames, kFuelUsed) && listed(kAccumulatorNames, kSignature));
static_assert(listed(kRoutineNames, kCommit));
static_assert(listed(kCounterNames, kCurrentUsage) && listed(kCounterNames, kTotalUsage) &&
              listed(kCounterNames, kPeakUsage));

// Argument positions of the sizes, in the shared allocator's argument orders:
// allocate(size, align), reallocate(ptr, old size, align, new size),
// release(ptr, size, align).
unsigned expected_arguments(SiteKind kind) {
  switch (kind) {
    case SiteKind::allocate:
      return 2;
    case SiteKind::reallocate:
      return 4;
    case SiteKind::release:
      return 3;
  }
  llvm_unreachable("unknown allocator site kind");
}

// Whether `value` is an immediate of AArch64's logical instructions: a
// pattern of 2, 4, ..., 64 bits repeated, each a rotated run of ones.
bool is_logical_immediate(std::uint64_t value) {
  if (value == 0 || value == ~std::uint64_t{0}) return false;
  unsigned size = 64;
  while (size > 2) {
    const unsigned half = size / 2;
    const std::uint64_t mask = (std::uint64_t{1} << half) - 1;
    if ((value & mask) != ((value >> half) & mask)) break;
    size = half;
  }
  const std::uint64_t mask = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
  const std::uint64_t pattern = value & mask;
  for (unsigned rotation = 0; rotation < size; ++rotation) {
    const std::uint64_t rotated =
        rotation == 0 ? pattern : ((pattern >> rotation) | (pattern << (size - rotation))) & mask;
    if (isMask_64(rotated)) return true;
  }
  return false;
}

// How many instructions AArch64 takes to build `value` in a register: one
// mov and a movk for every further 16-bit part that is neither all zeros
// nor, building from all ones, all ones; one for a logical immediate.
unsigned aarch64_build_cost(std::uint64_t value) {
  if (is_logical_immediate(value)) return 1;
  unsigned zeros = 0;
  unsigned ones = 0;
  for (unsigned part = 0; part < 4; ++part) {
    const std::uint64_t bits = (value >> (16 * part)) & 0xFFFF;
    zeros += bits != 0 ? 1 : 0;
    ones += bits != 0xFFFF ? 1 : 0;
  }
  return std::max(1u, std::min(zeros, ones));
}

}  // namespace

using namespace llvm;

bool exempt(const Function& function) {
  if (function.isDeclaration() || function.hasAvailableExternallyLinkage()) return true;
  if (function.hasFnAttribute(Attribute::Naked)) return true;
  return listed(kRoutineNames, std::string_view(function.getName().data(), function.getName().size()));
}

std::optional<SiteKind> allocator_site(const Function* callee) {
  if (callee == nullptr) return std::nullopt;
  const StringRef name = callee->getName();
  for (const AllocatorSite& site : kAllocatorSites) {
    if (name == StringRef(site.name.data(), site.name.size())) return site.kind;
  }
  return std::nullopt;
}

void check_allocator_uses(Module& module) {
  for (const AllocatorSite& site : kAllocatorSites) {
    Function* function = module.getFunction(StringRef(site.name.data(), site.name.size()));
    if (function == nullptr) continue;
    for (const Use& use : function->uses()) {
      const auto* call = dyn_cast<CallBase>(use.getUser());
      if (call == nullptr || !call->isCallee(&use)) {
        report_fatal_error(Twine("brenmar metering: the address of ") + function->getName() +
                           " is taken; every use of a shared-allocator operation must be a direct call");
      }
    }
  }
}

Instrumentation::Instrumentation(Module& module, bool with_steps) : module_(module), context_(module.getContext()) {
  int64_ = Type::getInt64Ty(context_);
  if (with_steps) {
    accumulator(kFuelUsed);
    accumulator(kSignature);
    commit_routine();
  }
  metering_kind_ = context_.getMDKindID("brenmar.metering");
  step_tag_ = MDNode::get(context_, MDString::get(context_, "step"));
  commit_tag_ = MDNode::get(context_, MDString::get(context_, "commit"));
  memory_tag_ = MDNode::get(context_, MDString::get(context_, "memory"));
  flush_tag_ = MDNode::get(context_, MDString::get(context_, "flush"));
  profile_tag_ = MDNode::get(context_, MDString::get(context_, "profile"));
}

void Instrumentation::load_wide_constants(Function& function) {
  if (!Triple(module_.getTargetTriple()).isAArch64()) return;
  for (Instruction& instruction : instructions(function)) {
    if (!is_inserted(instruction)) continue;
    auto* operation = dyn_cast<BinaryOperator>(&instruction);
    if (operation == nullptr ||
        (operation->getOpcode() != Instruction::Xor && operation->getOpcode() != Instruction::And)) {
      continue;
    }
    for (Use& operand : operation->operands()) {
      auto* constant = dyn_cast<ConstantInt>(operand.get());
      if (constant == nullptr || constant->getBitWidth() != 64) continue;
      if (aarch64_build_cost(constant->getZExtValue()) <= 2) continue;
      IRBuilder<> builder(operation);
      LoadInst* load = builder.CreateAlignedLoad(int64_, literal(constant), Align(8));
      load->setMetadata(metering_kind_, operation->getMetadata(metering_kind_));
      operand.set(load);
    }
  }
}

void Instrumentation::promote(Function& function, ArrayRef<StepAccesses> steps, ArrayRef<DeferredTally> tallies,
                              Value* fuel_address, Value* signature_address) {
  promote_accumulators(function, steps, tallies, fuel_address, signature_address, metering_kind_, flush_tag_,
                       step_tag_);
}

StepAccesses Instrumentation::insert_step(BasicBlock& block, bool at_end, std::uint64_t fuel_amount,
                                          std::uint64_t constant, Value* fuel_address, Value* signature_address) {
  IRBuilder<> builder(&block, at_end ? block.getTerminator()->getIterator() : block.getFirstInsertionPt());
  LoadInst* fuel = builder.CreateAlignedLoad(int64_, fuel_address, Align(8));
  Value* charged = builder.CreateAdd(fuel, ConstantInt::get(int64_, fuel_amount));
  StoreInst* fuel_store = builder.CreateAlignedStore(charged, fuel_address, Align(8));
  LoadInst* signature = builder.CreateAlignedLoad(int64_, signature_address, Align(8));
  Value* mixed = builder.CreateXor(signature, ConstantInt::get(int64_, constant));
  StoreInst* signature_store = builder.CreateAlignedStore(mixed, signature_address, Align(8));
  tag({fuel, charged, fuel_store, signature, mixed, signature_store}, step_tag_);
  return {fuel, fuel_store, signature, signature_store};
}

StepAccesses Instrumentation::insert_tally(BasicBlock& exit, const CountedLoop& loop, bool unit_steps,
                                           Value* fuel_address, Value* signature_address) {
  IRBuilder<> builder(&exit, exit.getFirstInsertionPt());
  SmallVector<Instruction*, 12> created;
  // The distance is frozen, so that the backend's loop strength reduction
  // does not turn the tally back into counts kept on every iteration.
  Value* travelled = builder.CreateFreeze(distance_between(builder, loop, loop.start, loop.advanced, created));
  created.push_back(cast<Instruction>(travelled));
  Value* charge =
      unit_steps ? builder.getInt64(1) : tally_fuel(builder, travelled, loop.log2_stride, loop.step.fuel, created);
  Value* mask = tally_signature(builder, travelled, loop.log2_stride, loop.step.signature, created);
  if (charge == nullptr) charge = builder.getInt64(0);
  if (mask == nullptr) mask = builder.getInt64(0);
  LoadInst* fuel = builder.CreateAlignedLoad(int64_, fuel_address, Align(8));
  StoreInst* fuel_store = builder.CreateAlignedStore(builder.CreateAdd(fuel, charge), fuel_address, Align(8));
  LoadInst* signature = builder.CreateAlignedLoad(int64_, signature_address, Align(8));
  StoreInst* signature_store =
      builder.CreateAlignedStore(builder.CreateXor(signature, mask), signature_address, Align(8));
  created.append({fuel, cast<Instruction>(fuel_store->getValueOperand()), fuel_store, signature,
                  cast<Instruction>(signature_store->getValueOperand()), signature_store});
  tag(created, step_tag_);
  return {fuel, fuel_store, signature, signature_store};
}

AllocaInst* Instrumentation::distance_slot(Function& function) {
  BasicBlock& entry = function.getEntryBlock();
  IRBuilder<> builder(&entry, entry.getFirstInsertionPt());
  AllocaInst* slot = builder.CreateAlloca(int64_, nullptr, "metering.distance");
  tag({slot, builder.CreateAlignedStore(ConstantInt::get(int64_, 0), slot, Align(8))}, step_tag_);
  return slot;
}

SmallVector<StepAccesses, 1> Instrumentation::insert_distance(BasicBlock& exit, const CountedLoop& loop, Value* to,
                                                              AllocaInst* slot, bool unit_steps, Value* fuel_address,
                                                              Value* signature_address) {
  SmallVector<StepAccesses, 1> accesses;
  if (unit_steps) accesses.push_back(insert_step(exit, false, 1, 0, fuel_address, signature_address));
  IRBuilder<> builder(&exit, exit.getFirstInsertionPt());
  SmallVector<Instruction*, 8> created;
  Value* travelled = builder.CreateFreeze(distance_between(builder, loop, loop.start, to, created));
  LoadInst* sum = builder.CreateAlignedLoad(int64_, slot, Align(8));
  Value* added = builder.CreateAdd(sum, travelled);
  StoreInst* store = builder.CreateAlignedStore(added, slot, Align(8));
  created.append({cast<Instruction>(travelled), sum, cast<Instruction>(added), store});
  tag(created, step_tag_);
  return accesses;
}

std::pair<Value*, Value*> Instrumentation::accumulator_addresses(Function& function) {
#if LLVM_VERSION_MAJOR >= 17
  // Newer IR reaches thread-locals through llvm.threadlocal.address; one
  // call per accumulator at the top of the function serves every step.
  IRBuilder<> builder(&function.getEntryBlock(), function.getEntryBlock().getFirstInsertionPt());
  auto* fuel = builder.CreateThreadLocalAddress(accumulator(kFuelUsed));
  auto* signature = builder.CreateThreadLocalAddress(accumulator(kSignature));
  tag({fuel, signature}, step_tag_);
  return {fuel, signature};
#else
  (void)function;
  return {accumulator(kFuelUsed), accumulator(kSignature)};
#endif
}

void Instrumentation::count_runs(Function& function) {
  insert_profile_counters(function, *profile_table(module_), metering_kind_, profile_tag_);
}

void Instrumentation::insert_commit(Instruction& before) {
  IRBuilder<> builder(&before);
  CallInst* call = builder.CreateCall(commit_routine());
  tag({call}, commit_tag_);
  call->setDebugLoc(before.getDebugLoc());
}

void Instrumentation::insert_accounting(CallBase& call, SiteKind kind) {
  if (call.arg_size() != expected_arguments(kind)) {
    report_fatal_error(Twine("brenmar metering: call of ") + call.getCalledOperand()->stripPointerCasts()->getName() +
                       " in " + call.getFunction()->getName() + " has " + Twine(call.arg_size()) +
                       " arguments, the shared allocator's operation takes " + Twine(expected_arguments(kind)));
  }
  IRBuilder<> builder(&call);
  auto size = [&](unsigned index) { return builder.CreateZExtOrTrunc(call.getArgOperand(index), int64_); };
  auto rmw = [&](AtomicRMWInst::BinOp operation, GlobalVariable* counter, Value* value) {
    return builder.CreateAtomicRMW(operation, counter, value, MaybeAlign(8), AtomicOrdering::Monotonic);
  };
  SmallVector<Value*, 8> inserted;
  switch (kind) {
    case SiteKind::allocate: {
      Value* bytes = size(0);
      Value* old = rmw(AtomicRMWInst::Add, counter(kCurrentUsage), bytes);
      inserted.append({bytes, old, rmw(AtomicRMWInst::Add, counter(kTotalUsage), bytes),
                       rmw(AtomicRMWInst::Max, counter(kPeakUsage), old)});
      break;
    }
    case SiteKind::reallocate: {
      Value* old_bytes = size(1);
      Value* new_bytes = size(3);
      Value* difference = builder.CreateSub(new_bytes, old_bytes);
      Value* old = rmw(AtomicRMWInst::Add, counter(kCurrentUsage), difference);
      Value* grows = builder.CreateICmpSGT(difference, ConstantInt::get(int64_, 0));
      Value* growth = builder.CreateSelect(grows, difference, ConstantInt::get(int64_, 0));
      inserted.append({old_bytes, new_bytes, difference, old, grows, growth,
                       rmw(AtomicRMWInst::Add, counter(kTotalUsage), growth),
                       rmw(AtomicRMWInst::Max, counter(kPeakUsage), old)});
      break;
    }
    case SiteKind::release: {
      Value* bytes = size(1);
      inserted.append({bytes, rmw(AtomicRMWInst::Sub, counter(kCurrentUsage), bytes)});
      break;
    }
  }
  // A size that is already 64 bits wide is the program's own value: only
  // what was inserted here carries the tag.
  erase_if(inserted, [&](Value* value) { return is_contained(call.args(), value); });
  tag(inserted, memory_tag_);
}

GlobalVariable* Instrumentation::accumulator(std::string_view name) {
  const StringRef ref(name.data(), name.size());
  if (GlobalVariable* existing = module_.getNamedGlobal(ref)) return existing;
  auto* variable =
      new GlobalVariable(module_, int64_, /*isConstant=*/false, GlobalValue::ExternalLinkage,
                         /*Initializer=*/nullptr, ref, /*InsertBefore=*/nullptr, GlobalValue::InitialExecTLSModel);
  variable->setVisibility(GlobalValue::HiddenVisibility);
  variable->setDSOLocal(true);
  variable->setAlignment(Align(8));
  return variable;
}

GlobalVariable* Instrumentation::counter(std::string_view name) {
  const StringRef ref(name.data(), name.size());
  if (GlobalVariable* existing = module_.getNamedGlobal(ref)) return existing;
  auto* variable = new GlobalVariable(module_, int64_, /*isConstant=*/false, GlobalValue::ExternalLinkage,
                                      /*Initializer=*/nullptr, ref);
  variable->setAlignment(Align(8));
  return variable;
}

GlobalVariable* Instrumentation::literal(ConstantInt* constant) {
  GlobalVariable*& copy = literals_[constant->getZExtValue()];
  if (copy == nullptr) {
    copy = new GlobalVariable(module_, int64_, /*isConstant=*/true, GlobalValue::PrivateLinkage, constant,
                              "metering.constant");
    copy->setUnnamedAddr(GlobalValue::UnnamedAddr::Global);
    copy->setAlignment(Align(8));
  }
  return copy;
}

Function* Instrumentation::commit_routine() {
  const StringRef name(kCommit.data(), kCommit.size());
  if (Function* existing = module_.getFunction(name)) return existing;
  auto* function = Function::Create(FunctionType::get(Type::getVoidTy(context_), false), GlobalValue::ExternalLinkage,
                                    name, module_);
  function->setVisibility(GlobalValue::HiddenVisibility);
  function->setDSOLocal(true);
  // It prints and exits at exhaustion, and otherwise only returns.
  function->setDoesNotThrow();
  return function;
}

}  // namespace metering
