#include "metering_pass.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Format.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "accumulator_promotion.hpp"
#include "block_charge.hpp"
#include "counted_loops.hpp"
#include "run_estimates.hpp"
#include "step_placement.hpp"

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

enum class SiteKind { allocate, reallocate, release };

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

const AllocatorSite* allocator_site(const Function* callee) {
  if (callee == nullptr) return nullptr;
  const StringRef name = callee->getName();
  for (const AllocatorSite& site : kAllocatorSites) {
    if (name == StringRef(site.name.data(), site.name.size())) return &site;
  }
  return nullptr;
}

bool exempt(const Function& function) {
  if (function.isDeclaration() || function.hasAvailableExternallyLinkage()) return true;
  if (function.hasFnAttribute(Attribute::Naked)) return true;
  return listed(kRoutineNames, std::string_view(function.getName().data(), function.getName().size()));
}

// ---- What the pass inserts --------------------------------------------------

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

// The module-level declarations and metadata that instrumented functions use.
class Instrumentation {
 public:
  // `with_steps`: the accumulators and the commit routine are declared up
  // front, in a fixed order; a memory-only build declares neither.
  Instrumentation(Module& module, bool with_steps) : module_(module), context_(module.getContext()) {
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

  bool is_inserted(const Instruction& instruction) const { return instruction.getMetadata(metering_kind_) != nullptr; }

  // On AArch64 a signature constant takes up to four instructions to build
  // (mov and three movk) wherever a step or tally mixes it in; from
  // read-only data it takes a load and the page address, which the code
  // generator shares between loads and hoists out of loops.  The constants
  // that take more than two are loaded.  The values mixed stay the same.
  void load_wide_constants(Function& function) {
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

  void promote(Function& function, ArrayRef<StepAccesses> steps, ArrayRef<DeferredTally> tallies, Value* fuel_address,
               Value* signature_address) {
    promote_accumulators(function, steps, tallies, fuel_address, signature_address, metering_kind_, flush_tag_,
                         step_tag_);
  }

  // A step adding `fuel` (wrapping) and mixing `constant`.
  StepAccesses insert_step(BasicBlock& block, bool at_end, std::uint64_t fuel_amount, std::uint64_t constant,
                           Value* fuel_address, Value* signature_address) {
    IRBuilder<> builder(&block, at_end ? block.getTerminator()->getIterator() : block.getFirstInsertionPt());
    LoadInst* fuel = builder.CreateAlignedLoad(int64_, fuel_address, Align(8));
    Value* charged = builder.CreateAdd(fuel, ConstantInt::get(int64_, fuel_amount));
    StoreInst* fuel_store = builder.CreateAlignedStore(charged, fuel_address, Align(8));
    LoadInst* signature = builder.CreateAlignedLoad(int64_, signature_address, Align(8));
    Value* mixed = builder.CreateXor(signature, ConstantInt::get(int64_, constant));
    StoreInst* signature_store = builder.CreateAlignedStore(mixed, signature_address, Align(8));
    for (Value* value : {static_cast<Value*>(fuel), charged, static_cast<Value*>(fuel_store),
                         static_cast<Value*>(signature), mixed, static_cast<Value*>(signature_store)}) {
      if (auto* instruction = dyn_cast<Instruction>(value)) instruction->setMetadata(metering_kind_, step_tag_);
    }
    return {fuel, fuel_store, signature, signature_store};
  }

  // On an exit of a counted loop: what its block's step would have added on
  // every iteration, added once (counted_loops.hpp).  In unit-step builds
  // the tally is one step.
  StepAccesses insert_tally(BasicBlock& exit, const CountedLoop& loop, bool unit_steps, Value* fuel_address,
                            Value* signature_address) {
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
    for (Instruction* instruction : created) instruction->setMetadata(metering_kind_, step_tag_);
    return {fuel, fuel_store, signature, signature_store};
  }

  // A function-local slot for a deferred tally's distances, zero on entry.
  AllocaInst* distance_slot(Function& function) {
    BasicBlock& entry = function.getEntryBlock();
    IRBuilder<> builder(&entry, entry.getFirstInsertionPt());
    AllocaInst* slot = builder.CreateAlloca(int64_, nullptr, "metering.distance");
    builder.CreateAlignedStore(ConstantInt::get(int64_, 0), slot, Align(8))->setMetadata(metering_kind_, step_tag_);
    slot->setMetadata(metering_kind_, step_tag_);
    return slot;
  }

  // On an edge leaving a counted loop whose tally is deferred: the distance
  // its induction variable travelled from its start to `to`, added to the
  // slot; in unit-step builds, also one step.
  SmallVector<StepAccesses, 1> insert_distance(BasicBlock& exit, const CountedLoop& loop, Value* to, AllocaInst* slot,
                                               bool unit_steps, Value* fuel_address, Value* signature_address) {
    SmallVector<StepAccesses, 1> accesses;
    if (unit_steps) accesses.push_back(insert_step(exit, false, 1, 0, fuel_address, signature_address));
    IRBuilder<> builder(&exit, exit.getFirstInsertionPt());
    SmallVector<Instruction*, 8> created;
    Value* travelled = builder.CreateFreeze(distance_between(builder, loop, loop.start, to, created));
    LoadInst* sum = builder.CreateAlignedLoad(int64_, slot, Align(8));
    Value* added = builder.CreateAdd(sum, travelled);
    StoreInst* store = builder.CreateAlignedStore(added, slot, Align(8));
    created.append({cast<Instruction>(travelled), sum, cast<Instruction>(added), store});
    for (Instruction* instruction : created) instruction->setMetadata(metering_kind_, step_tag_);
    return accesses;
  }

  // The addresses of the two accumulators as the function's code uses them.
  std::pair<Value*, Value*> accumulator_addresses(Function& function) {
#if LLVM_VERSION_MAJOR >= 17
    // Newer IR reaches thread-locals through llvm.threadlocal.address; one
    // call per accumulator at the top of the function serves every step.
    IRBuilder<> builder(&function.getEntryBlock(), function.getEntryBlock().getFirstInsertionPt());
    auto* fuel = builder.CreateThreadLocalAddress(accumulator(kFuelUsed));
    auto* signature = builder.CreateThreadLocalAddress(accumulator(kSignature));
    for (Value* value : {fuel, signature}) {
      if (auto* instruction = dyn_cast<Instruction>(value)) instruction->setMetadata(metering_kind_, step_tag_);
    }
    return {fuel, signature};
#else
    (void)function;
    return {accumulator(kFuelUsed), accumulator(kSignature)};
#endif
  }

  // The profiling build's counters (run_estimates.hpp).
  void count_runs(Function& function) {
    insert_profile_counters(function, *profile_table(module_), metering_kind_, profile_tag_);
  }

  void insert_commit(Instruction& before) {
    IRBuilder<> builder(&before);
    CallInst* call = builder.CreateCall(commit_routine());
    call->setMetadata(metering_kind_, commit_tag_);
    call->setDebugLoc(before.getDebugLoc());
  }

  void insert_accounting(CallBase& call, SiteKind kind) {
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
    for (Value* value : inserted) {
      if (is_contained(call.args(), value)) continue;
      if (auto* instruction = dyn_cast<Instruction>(value)) instruction->setMetadata(metering_kind_, memory_tag_);
    }
  }

 private:
  GlobalVariable* accumulator(std::string_view name) {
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

  // The exported counters keep default visibility: a hidden reference would
  // hide the definition too, and the host finds them by name.
  GlobalVariable* counter(std::string_view name) {
    const StringRef ref(name.data(), name.size());
    if (GlobalVariable* existing = module_.getNamedGlobal(ref)) return existing;
    auto* variable = new GlobalVariable(module_, int64_, /*isConstant=*/false, GlobalValue::ExternalLinkage,
                                        /*Initializer=*/nullptr, ref);
    variable->setAlignment(Align(8));
    return variable;
  }

  // One read-only copy per module of each constant loaded.
  GlobalVariable* literal(ConstantInt* constant) {
    GlobalVariable*& copy = literals_[constant->getZExtValue()];
    if (copy == nullptr) {
      copy = new GlobalVariable(module_, int64_, /*isConstant=*/true, GlobalValue::PrivateLinkage, constant,
                                "metering.constant");
      copy->setUnnamedAddr(GlobalValue::UnnamedAddr::Global);
      copy->setAlignment(Align(8));
    }
    return copy;
  }

  Function* commit_routine() {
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

  Module& module_;
  LLVMContext& context_;
  Type* int64_ = nullptr;
  DenseMap<std::uint64_t, GlobalVariable*> literals_;
  unsigned metering_kind_ = 0;
  MDNode* step_tag_ = nullptr;
  MDNode* commit_tag_ = nullptr;
  MDNode* memory_tag_ = nullptr;
  MDNode* flush_tag_ = nullptr;
  MDNode* profile_tag_ = nullptr;
};

// The call a `ret` directly follows, looking past instructions that emit no
// code (debug records, the bitcast of a musttail call's result).
CallInst* call_before_return(ReturnInst& ret) {
  for (Instruction* previous = ret.getPrevNode(); previous != nullptr; previous = previous->getPrevNode()) {
    if (isa<DbgInfoIntrinsic>(previous) || isa<BitCastInst>(previous)) continue;
    return dyn_cast<CallInst>(previous);
  }
  return nullptr;
}

// A deferred tally costs one addition on each exit of its loop, and at each
// point that observes the accumulators while it may be non-zero, a whole
// tally (a few instructions more than the tally it saves on an exit).  It
// pays wherever the loop is left about as often as the function observes.
// Where the training run did not reach the function, the frequencies are
// static estimates, which put the rare calls of a hot loop (a stream's
// refill, a list's growth) at nearly even odds, so the bound is loose: only
// a loop left far less often than the function observes (a preparatory loop
// before a loop of calls) keeps its tally on its exits.
constexpr double kDeferredTallyReach = 256;

// How often, relative to the function's entry, its accumulators are
// observed: every call that observes them and every return's commit.
double observation_frequency(const Function& function, const RunEstimates& estimates) {
  double total = 0;
  for (const BasicBlock& block : function) {
    const auto points =
        count_if(block, [](const Instruction& instruction) { return observes_accumulators(instruction); });
    total += static_cast<double>(points) * estimates.block(&block);
  }
  return total;
}

// How often a counted loop is left: its latch's frequency times the
// probability of the exit, the latch's successor slot that leads out (the
// slot's probability survives the edge being split).
double exit_frequency(const CountedLoop& loop, const RunEstimates& estimates) {
  const BasicBlock* latch = loop.step.block;
  const Instruction* terminator = latch->getTerminator();
  for (unsigned slot = 0; slot < terminator->getNumSuccessors(); ++slot) {
    const BasicBlock* successor = terminator->getSuccessor(slot);
    const bool leads_out = successor == loop.exit ||
                           (successor->getUniquePredecessor() == latch && successor->getUniqueSuccessor() == loop.exit);
    if (leads_out) return estimates.edge(latch, slot);
  }
  return 0;
}

// Counting inside a loop adds, at every call inside it, a count and a tally
// (a dozen instructions, beside a call, its callee's own commit and the
// flush before it); the step it saves on the latch costs three instructions
// on every iteration.  It is made while the calls inside run on at most
// half of the iterations by the run estimates (the static ones cannot know
// how rare a list's growth is and put a call behind two tests at one in
// four).
constexpr double kIterationsPerInsideCount = 2;

bool worth_counting_inside(const CountedLoop& loop, const RunEstimates& estimates) {
  double inside = 0;
  for (const Instruction* point : loop.observations) inside += estimates.block(point->getParent());
  return inside * kIterationsPerInsideCount <= estimates.block(loop.step.block);
}

struct FunctionReport {
  std::string blocks;  // statistics lines
  bool changed = false;
};

FunctionReport instrument(Function& function, Instrumentation& instrumentation, bool want_statistics,
                          const MeteringOptions& options, const RunEstimates* estimates, const LoopInfo* loops) {
  // `estimates` and `loops` are given exactly when the options place steps
  // by the spanning forest in registers.
  FunctionReport report;
  for (const Instruction& instruction : instructions(function)) {
    if (instrumentation.is_inserted(instruction)) return report;  // metered already
  }

  // Collect first: charges are counted over the code as it stands, and
  // nothing inserted below changes what is collected here.
  SmallVector<std::pair<BasicBlock*, BlockMeter>, 32> steps;
  SmallVector<ReturnInst*, 4> returns;
  SmallVector<std::pair<CallBase*, SiteKind>, 4> sites;
  unsigned block_number = 0;
  raw_string_ostream statistics(report.blocks);
  for (BasicBlock& block : function) {
    const BlockMeter meter = meter_block(block);
    if (meter.charge != 0 && block.getFirstInsertionPt() != block.end()) steps.emplace_back(&block, meter);
    if (want_statistics) {
      statistics << "block\t" << function.getName() << '\t' << block_number << '\t' << meter.charge << '\t'
                 << format_hex(meter.constant, 18) << '\n';
    }
    ++block_number;
    for (Instruction& instruction : block) {
      if (auto* ret = dyn_cast<ReturnInst>(&instruction)) returns.push_back(ret);
      if (auto* call = dyn_cast<CallBase>(&instruction)) {
        auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
        if (const AllocatorSite* site = allocator_site(callee)) sites.emplace_back(call, site->kind);
      }
    }
  }

  for (auto& [call, kind] : sites) instrumentation.insert_accounting(*call, kind);
  if (options.placement == Placement::profile) instrumentation.count_runs(function);
  if (options.placement == Placement::memory_only || options.placement == Placement::profile) {
    if (want_statistics) {
      statistics << "function\t" << function.getName() << '\t' << returns.size() << '\t' << sites.size() << '\n';
    }
    statistics.flush();
    report.changed = !sites.empty() || options.placement == Placement::profile;
    return report;
  }

  // Where the charges are added: one step per block, or the fewer steps of
  // the spanning forest, which see the same observation points (the commits
  // inserted below stand in the blocks of the returns).
  SmallVector<PlacedStep, 32> placed;
  SmallVector<CountedLoop, 4> counted_loops;
  const double observations = estimates != nullptr ? observation_frequency(function, *estimates) : 0.0;
  if (options.placement == Placement::spanning_forest && options.promote) {
    if (loops != nullptr && estimates != nullptr) {
      counted_loops = find_latch_counted_loops(*loops);
      erase_if(counted_loops, [&](const CountedLoop& loop) { return !worth_counting_inside(loop, *estimates); });
    }
    SmallVector<BasicBlock*, 4> latches;
    for (const CountedLoop& loop : counted_loops) latches.push_back(loop.step.block);
    placed = place_steps(function, steps, *estimates, latches);
    take_latch_steps(counted_loops, placed);
    counted_loops.append(take_counted_loops(placed));
  } else {
    for (auto& [block, meter] : steps) placed.push_back({block, meter.charge, meter.constant, false});
  }
  SmallVector<StepAccesses, 32> accesses;
  SmallVector<DeferredTally, 4> deferred;
  Value* fuel_address = nullptr;
  Value* signature_address = nullptr;
  if (!placed.empty() || !counted_loops.empty()) {
    std::tie(fuel_address, signature_address) = instrumentation.accumulator_addresses(function);
    for (const PlacedStep& step : placed) {
      const std::uint64_t fuel = options.unit_steps ? 1 : step.fuel;
      accesses.push_back(
          instrumentation.insert_step(*step.block, step.at_end, fuel, step.signature, fuel_address, signature_address));
    }
    for (const CountedLoop& loop : counted_loops) {
      // A loop counted inside needs the sum; others only where the loop is
      // left about as often as the function observes.
      const bool defer =
          loop.counted_inside() ||
          (estimates != nullptr && exit_frequency(loop, *estimates) * kDeferredTallyReach >= observations);
      if (!defer) {
        for (BasicBlock* exit : loop_exit_blocks(loop)) {
          accesses.push_back(
              instrumentation.insert_tally(*exit, loop, options.unit_steps, fuel_address, signature_address));
        }
        continue;
      }
      AllocaInst* slot = instrumentation.distance_slot(function);
      // In unit-step builds the sum adds nothing to the fuel: the steps
      // counted are the additions on the exits.
      deferred.push_back({slot, &loop, options.unit_steps ? 0 : loop.step.fuel});
      auto add_distance = [&](BasicBlock* exit, Value* to) {
        accesses.append(instrumentation.insert_distance(*exit, loop, to, slot, options.unit_steps, fuel_address,
                                                        signature_address));
      };
      for (BasicBlock* exit : loop_exit_blocks(loop)) add_distance(exit, loop.advanced);
      // Leaving from elsewhere, the latch has run once per iteration begun
      // before this one.
      for (BasicBlock* exit : side_exit_blocks(loop)) add_distance(exit, loop.induction);
    }
  }
  for (ReturnInst* ret : returns) {
    CallInst* call = call_before_return(*ret);
    if (call != nullptr && call->isMustTailCall()) {
      // A musttail call must stay adjacent to its ret: commit before it.
      instrumentation.insert_commit(*call);
      continue;
    }
    if (call != nullptr && call->getTailCallKind() == CallInst::TCK_Tail) call->setTailCallKind(CallInst::TCK_None);
    instrumentation.insert_commit(*ret);
  }
  if ((!accesses.empty() || !deferred.empty()) && options.promote) {
    instrumentation.promote(function, accesses, deferred, fuel_address, signature_address);
  }
  instrumentation.load_wide_constants(function);

  if (want_statistics) {
    statistics << "function\t" << function.getName() << '\t' << returns.size() << '\t' << sites.size() << '\n';
  }
  statistics.flush();
  report.changed = !steps.empty() || !returns.empty() || !sites.empty();
  return report;
}

// Every use of a shared-allocator import must be the callee of a direct
// call: an address that escapes could be called without accounting.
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

void append_statistics(const std::string& text) {
  const char* path = std::getenv("BRENMAR_METERING_STATS");
  if (path == nullptr || *path == '\0' || text.empty()) return;
  std::error_code error;
  // One write per module: appends from parallel compilations do not interleave.
  raw_fd_ostream out(path, error, sys::fs::OF_Append | sys::fs::OF_Text);
  if (error) report_fatal_error(Twine("brenmar metering: cannot open ") + path + ": " + error.message());
  out.SetUnbuffered();
  out << text;
}

}  // namespace

PreservedAnalyses MeteringPass::run(Module& module, ModuleAnalysisManager& analyses) {
  check_allocator_uses(module);
  const char* statistics_path = std::getenv("BRENMAR_METERING_STATS");
  const bool want_statistics = statistics_path != nullptr && *statistics_path != '\0';

  Instrumentation instrumentation(
      module, options_.placement == Placement::per_block || options_.placement == Placement::spanning_forest);
  std::string statistics;
  bool changed = false;
  const bool placing = options_.promote && options_.placement == Placement::spanning_forest;
  // A training run's profile (run_estimates.hpp), when the build names one:
  // it ranks the placement and weighs the branches for the code generator,
  // in the memory-only and unmetered builds too, which this one is measured
  // against.
  const bool ranking = placing || (options_.promote && (options_.placement == Placement::memory_only ||
                                                        options_.placement == Placement::unmetered));
  FunctionAnalysisManager& function_analyses =
      analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
  std::optional<BlockProfile> profile;
  const char* profile_path = std::getenv("BRENMAR_METERING_PROFILE");
  if (ranking && profile_path != nullptr && *profile_path != '\0') profile = BlockProfile::load(profile_path);
  for (Function& function : module) {
    if (exempt(function)) continue;
    // Run counts and frequencies only rank blocks for the placement; any
    // ranking gives the same figures.
    std::optional<RunEstimates> estimates;
    if (placing) {
      estimates.emplace(function, profile ? &*profile : nullptr,
                        &function_analyses.getResult<BlockFrequencyAnalysis>(function),
                        &function_analyses.getResult<BranchProbabilityAnalysis>(function));
    } else if (profile) {
      estimates.emplace(function, &*profile, nullptr, nullptr);
    }
    const LoopInfo* loops = placing ? &function_analyses.getResult<LoopAnalysis>(function) : nullptr;
    FunctionReport report =
        options_.placement == Placement::unmetered
            ? FunctionReport{}
            : instrument(function, instrumentation, want_statistics, options_, placing ? &*estimates : nullptr, loops);
    const bool weighed = estimates && estimates->attach_branch_weights(function);
    if (report.changed || weighed) function_analyses.invalidate(function, PreservedAnalyses::none());
    statistics += report.blocks;
    changed = changed || report.changed || weighed;
  }
  if (want_statistics) append_statistics(statistics);
  return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

}  // namespace metering
