#include "metering_pass.hpp"

#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Format.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "accumulator_promotion.hpp"
#include "block_charge.hpp"
#include "counted_loops.hpp"
#include "instrumentation.hpp"
#include "run_estimates.hpp"
#include "step_placement.hpp"

namespace metering {
namespace {

using namespace llvm;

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

// What this run of the pass does: the placement's row of the table, as the
// optimisation level allows it.
struct Plan {
  bool steps;
  bool by_forest;
  bool accounting;
  bool counts_runs;
  bool ranked;
  bool promote;
  bool unit_steps;

  bool inserts_anything() const { return steps || accounting || counts_runs; }
};

Plan plan_of(const MeteringOptions& options) {
  const Build& build = build_of(options.placement);
  return {build.steps,       build.by_forest && options.promote, build.accounting,
          build.counts_runs, build.ranked && options.promote,    options.promote,
          options.unit_steps};
}

// What metering needs of a function, collected before anything is inserted:
// charges are counted over the code as it stands.
struct FunctionCode {
  SmallVector<std::pair<BasicBlock*, BlockMeter>, 32> charged;  // the blocks that charge, and how
  SmallVector<ReturnInst*, 4> returns;
  SmallVector<std::pair<CallBase*, SiteKind>, 4> sites;  // the allocator calls
};

FunctionCode collect(Function& function, raw_ostream* statistics) {
  FunctionCode code;
  unsigned block_number = 0;
  for (BasicBlock& block : function) {
    const BlockMeter meter = meter_block(block);
    if (meter.charge != 0 && block.getFirstInsertionPt() != block.end()) code.charged.emplace_back(&block, meter);
    if (statistics != nullptr) {
      *statistics << "block\t" << function.getName() << '\t' << block_number << '\t' << meter.charge << '\t'
                  << format_hex(meter.constant, 18) << '\n';
    }
    ++block_number;
    for (Instruction& instruction : block) {
      if (auto* ret = dyn_cast<ReturnInst>(&instruction)) code.returns.push_back(ret);
      if (auto* call = dyn_cast<CallBase>(&instruction)) {
        auto* callee = dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
        if (const std::optional<SiteKind> kind = allocator_site(callee)) code.sites.emplace_back(call, *kind);
      }
    }
  }
  return code;
}

// Where the charges are added: one step per block, or the fewer steps of the
// spanning forest and the loops counted from their induction variables.
struct Placed {
  SmallVector<PlacedStep, 32> steps;
  SmallVector<CountedLoop, 4> counted_loops;
  double observations = 0;  // how often the function observes the accumulators
};

// `estimates` and `loops` are given exactly when the plan places by the
// forest.  The forest's steps see the same observation points as the blocks'
// (the commits, inserted later, stand in the blocks of the returns).
Placed place(Function& function, const FunctionCode& code, const Plan& plan, const RunEstimates* estimates,
             const LoopInfo* loops) {
  Placed placed;
  if (!plan.by_forest || estimates == nullptr) {
    for (const auto& [block, meter] : code.charged)
      placed.steps.push_back({block, meter.charge, meter.constant, false});
    return placed;
  }
  placed.observations = observation_frequency(function, *estimates);
  if (loops != nullptr) {
    placed.counted_loops = find_latch_counted_loops(*loops);
    erase_if(placed.counted_loops, [&](const CountedLoop& loop) { return !worth_counting_inside(loop, *estimates); });
  }
  SmallVector<BasicBlock*, 4> latches;
  for (const CountedLoop& loop : placed.counted_loops) latches.push_back(loop.step.block);
  placed.steps = place_steps(function, code.charged, *estimates, latches);
  take_latch_steps(placed.counted_loops, placed.steps);
  placed.counted_loops.append(take_counted_loops(placed.steps));
  return placed;
}

// The accumulator accesses of the steps and tallies inserted, for the
// promotion, and the tallies deferred to the next observation.
struct Inserted {
  SmallVector<StepAccesses, 32> accesses;
  SmallVector<DeferredTally, 4> deferred;
  Value* fuel_address = nullptr;
  Value* signature_address = nullptr;
};

Inserted insert_steps(Function& function, Instrumentation& instrumentation, const Placed& placed, const Plan& plan,
                      const RunEstimates* estimates) {
  Inserted inserted;
  if (placed.steps.empty() && placed.counted_loops.empty()) return inserted;
  std::tie(inserted.fuel_address, inserted.signature_address) = instrumentation.accumulator_addresses(function);
  Value* const fuel_address = inserted.fuel_address;
  Value* const signature_address = inserted.signature_address;
  for (const PlacedStep& step : placed.steps) {
    const std::uint64_t fuel = plan.unit_steps ? 1 : step.fuel;
    inserted.accesses.push_back(
        instrumentation.insert_step(*step.block, step.at_end, fuel, step.signature, fuel_address, signature_address));
  }
  for (const CountedLoop& loop : placed.counted_loops) {
    // A loop counted inside needs the sum; others only where the loop is
    // left about as often as the function observes.
    const bool defer =
        loop.counted_inside() ||
        (estimates != nullptr && exit_frequency(loop, *estimates) * kDeferredTallyReach >= placed.observations);
    if (!defer) {
      for (BasicBlock* exit : loop_exit_blocks(loop)) {
        inserted.accesses.push_back(
            instrumentation.insert_tally(*exit, loop, plan.unit_steps, fuel_address, signature_address));
      }
      continue;
    }
    AllocaInst* slot = instrumentation.distance_slot(function);
    // In unit-step builds the sum adds nothing to the fuel: the steps
    // counted are the additions on the exits.
    inserted.deferred.push_back({slot, &loop, plan.unit_steps ? 0 : loop.step.fuel});
    auto add_distance = [&](BasicBlock* exit, Value* to) {
      inserted.accesses.append(
          instrumentation.insert_distance(*exit, loop, to, slot, plan.unit_steps, fuel_address, signature_address));
    };
    for (BasicBlock* exit : loop_exit_blocks(loop)) add_distance(exit, loop.advanced);
    // Leaving from elsewhere, the latch has run once per iteration begun
    // before this one.
    for (BasicBlock* exit : side_exit_blocks(loop)) add_distance(exit, loop.induction);
  }
  return inserted;
}

void insert_commits(Instrumentation& instrumentation, ArrayRef<ReturnInst*> returns) {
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
}

struct FunctionReport {
  std::string blocks;  // statistics lines
  bool changed = false;
};

FunctionReport instrument(Function& function, Instrumentation& instrumentation, bool want_statistics, const Plan& plan,
                          const RunEstimates* estimates, const LoopInfo* loops) {
  FunctionReport report;
  for (const Instruction& instruction : instructions(function)) {
    if (instrumentation.is_inserted(instruction)) return report;  // metered already
  }
  raw_string_ostream statistics(report.blocks);
  const FunctionCode code = collect(function, want_statistics ? &statistics : nullptr);

  if (plan.accounting) {
    for (const auto& [call, kind] : code.sites) instrumentation.insert_accounting(*call, kind);
  }
  if (plan.counts_runs) instrumentation.count_runs(function);
  if (plan.steps) {
    const Placed placed = place(function, code, plan, estimates, loops);
    const Inserted inserted = insert_steps(function, instrumentation, placed, plan, estimates);
    insert_commits(instrumentation, code.returns);
    if ((!inserted.accesses.empty() || !inserted.deferred.empty()) && plan.promote) {
      instrumentation.promote(function, inserted.accesses, inserted.deferred, inserted.fuel_address,
                              inserted.signature_address);
    }
    instrumentation.load_wide_constants(function);
  }

  if (want_statistics) {
    statistics << "function\t" << function.getName() << '\t' << code.returns.size() << '\t' << code.sites.size()
               << '\n';
  }
  statistics.flush();
  report.changed = plan.steps ? !code.charged.empty() || !code.returns.empty() || !code.sites.empty()
                              : (plan.accounting && !code.sites.empty()) || plan.counts_runs;
  return report;
}

void append_statistics(const std::string& path, const std::string& text) {
  if (path.empty() || text.empty()) return;
  std::error_code error;
  // One write per module: appends from parallel compilations do not interleave.
  raw_fd_ostream out(path, error, sys::fs::OF_Append | sys::fs::OF_Text);
  if (error) report_fatal_error(Twine("brenmar metering: cannot open ") + path + ": " + error.message());
  out.SetUnbuffered();
  out << text;
}

}  // namespace

const Build& build_of(Placement placement) {
  for (const Build& build : kBuilds) {
    if (build.placement == placement) return build;
  }
  llvm_unreachable("a placement without a row in kBuilds");
}

PreservedAnalyses MeteringPass::run(Module& module, ModuleAnalysisManager& analyses) {
  check_allocator_uses(module);
  const Plan plan = plan_of(options_);
  const bool want_statistics = !options_.statistics_path.empty();

  Instrumentation instrumentation(module, plan.steps);
  std::string statistics;
  bool changed = false;
  FunctionAnalysisManager& function_analyses =
      analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
  // A training run's profile (run_estimates.hpp), when the build names one:
  // it ranks the placement and weighs the branches for the code generator,
  // in the memory-only and unmetered builds too, which this one is measured
  // against.
  std::optional<BlockProfile> profile;
  if (plan.ranked && !options_.profile_path.empty()) profile = BlockProfile::load(options_.profile_path);
  for (Function& function : module) {
    if (exempt(function)) continue;
    // Run counts and frequencies only rank blocks for the placement; any
    // ranking gives the same figures.
    std::optional<RunEstimates> estimates;
    if (plan.by_forest) {
      estimates.emplace(function, profile ? &*profile : nullptr,
                        &function_analyses.getResult<BlockFrequencyAnalysis>(function),
                        &function_analyses.getResult<BranchProbabilityAnalysis>(function));
    } else if (profile) {
      estimates.emplace(function, &*profile, nullptr, nullptr);
    }
    const LoopInfo* loops = plan.by_forest ? &function_analyses.getResult<LoopAnalysis>(function) : nullptr;
    FunctionReport report = plan.inserts_anything() ? instrument(function, instrumentation, want_statistics, plan,
                                                                 plan.by_forest ? &*estimates : nullptr, loops)
                                                    : FunctionReport{};
    const bool weighed = estimates && estimates->attach_branch_weights(function);
    if (report.changed || weighed) function_analyses.invalidate(function, PreservedAnalyses::none());
    statistics += report.blocks;
    changed = changed || report.changed || weighed;
  }
  if (want_statistics) append_statistics(options_.statistics_path, statistics);
  return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

}  // namespace metering
