// What the metering pass inserts, and the module-level declarations and
// metadata that instrumented functions use: the per-block steps and the
// counted loops' tallies and distances (their accumulator accesses, for the
// promotion), the commits before returns, the memory accounting before every
// shared-allocator call and the profiling build's counters.  Every inserted
// instruction carries the `brenmar.metering` metadata kind, tagged with what
// it belongs to (a step, a commit, the memory accounting, a flush or the
// profile), so that a second run of the pass finds the function metered.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Instruction.h>
#include <llvm/Support/Casting.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "accumulator_promotion.hpp"
#include "counted_loops.hpp"

namespace llvm {
class AllocaInst;
class BasicBlock;
class CallBase;
class ConstantInt;
class Function;
class GlobalVariable;
class LLVMContext;
class MDNode;
class Module;
class Type;
class Value;
}  // namespace llvm

namespace metering {

// The shared allocator's operations, as their calls are accounted.
enum class SiteKind { allocate, reallocate, release };

// The operation `callee` is, if it is one of the shared allocator's imports.
std::optional<SiteKind> allocator_site(const llvm::Function* callee);

// Functions that get no metering: declarations, naked and
// available_externally functions, and the runtime's routines of the names
// list.
bool exempt(const llvm::Function& function);

// Every use of a shared-allocator import must be the callee of a direct
// call: an address that escapes could be called without accounting.  A
// fatal error otherwise.
void check_allocator_uses(llvm::Module& module);

class Instrumentation {
 public:
  // `with_steps`: the accumulators and the commit routine are declared up
  // front, in a fixed order; a memory-only build declares neither.
  Instrumentation(llvm::Module& module, bool with_steps);

  bool is_inserted(const llvm::Instruction& instruction) const {
    return instruction.getMetadata(metering_kind_) != nullptr;
  }

  // On AArch64 a signature constant takes up to four instructions to build
  // (mov and three movk) wherever a step or tally mixes it in; from
  // read-only data it takes a load and the page address, which the code
  // generator shares between loads and hoists out of loops.  The constants
  // that take more than two are loaded.  The values mixed stay the same.
  void load_wide_constants(llvm::Function& function);

  void promote(llvm::Function& function, llvm::ArrayRef<StepAccesses> steps, llvm::ArrayRef<DeferredTally> tallies,
               llvm::Value* fuel_address, llvm::Value* signature_address);

  // A step adding `fuel` (wrapping) and mixing `constant`.
  StepAccesses insert_step(llvm::BasicBlock& block, bool at_end, std::uint64_t fuel_amount, std::uint64_t constant,
                           llvm::Value* fuel_address, llvm::Value* signature_address);

  // On an exit of a counted loop: what its block's step would have added on
  // every iteration, added once (counted_loops.hpp).  In unit-step builds
  // the tally is one step.
  StepAccesses insert_tally(llvm::BasicBlock& exit, const CountedLoop& loop, bool unit_steps, llvm::Value* fuel_address,
                            llvm::Value* signature_address);

  // A function-local slot for a deferred tally's distances, zero on entry.
  llvm::AllocaInst* distance_slot(llvm::Function& function);

  // On an edge leaving a counted loop whose tally is deferred: the distance
  // its induction variable travelled from its start to `to`, added to the
  // slot; in unit-step builds, also one step.
  llvm::SmallVector<StepAccesses, 1> insert_distance(llvm::BasicBlock& exit, const CountedLoop& loop, llvm::Value* to,
                                                     llvm::AllocaInst* slot, bool unit_steps, llvm::Value* fuel_address,
                                                     llvm::Value* signature_address);

  // The addresses of the two accumulators as the function's code uses them.
  std::pair<llvm::Value*, llvm::Value*> accumulator_addresses(llvm::Function& function);

  // The profiling build's counters (run_estimates.hpp).
  void count_runs(llvm::Function& function);

  void insert_commit(llvm::Instruction& before);

  void insert_accounting(llvm::CallBase& call, SiteKind kind);

 private:
  llvm::GlobalVariable* accumulator(std::string_view name);

  // The exported counters keep default visibility: a hidden reference would
  // hide the definition too, and the host finds them by name.
  llvm::GlobalVariable* counter(std::string_view name);

  // One read-only copy per module of each constant loaded.
  llvm::GlobalVariable* literal(llvm::ConstantInt* constant);

  llvm::Function* commit_routine();

  // Marks what was inserted as belonging to `what`; constants among
  // `inserted` are left alone.
  template <class Inserted>
  void tag(const Inserted& inserted, llvm::MDNode* what) const {
    for (llvm::Value* value : inserted) {
      if (auto* instruction = llvm::dyn_cast<llvm::Instruction>(value)) instruction->setMetadata(metering_kind_, what);
    }
  }
  void tag(std::initializer_list<llvm::Value*> inserted, llvm::MDNode* what) const {
    tag<std::initializer_list<llvm::Value*>>(inserted, what);
  }

  llvm::Module& module_;
  llvm::LLVMContext& context_;
  llvm::Type* int64_ = nullptr;
  llvm::DenseMap<std::uint64_t, llvm::GlobalVariable*> literals_;
  unsigned metering_kind_ = 0;
  llvm::MDNode* step_tag_ = nullptr;
  llvm::MDNode* commit_tag_ = nullptr;
  llvm::MDNode* memory_tag_ = nullptr;
  llvm::MDNode* flush_tag_ = nullptr;
  llvm::MDNode* profile_tag_ = nullptr;
};

}  // namespace metering
