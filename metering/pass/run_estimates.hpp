// How often a function's blocks and edges run, for ranking where its steps
// go: measured by a training run of the profiling build where the function
// ran in it, estimated statically (LLVM's block frequencies and branch
// probabilities) otherwise.
//
// The profiling build (Placement::profile) counts, per block of every
// instrumented function, how often the block starts and how often its
// conditional branch takes its first successor, into a table of 2^20 slots
// that the program loading it provides (__brenmar_block_profile); the
// training run writes the table's non-zero slots to a file, "slot count" a
// line.  A block's slot is a hash of its function's name, its number in
// function order and what is counted, so the pass of a later build finds the
// counts of the same code: the profiling build runs the same sources through
// the same pipeline up to the pass.  Two blocks sharing a slot add up; a
// stale or foreign profile only ranks worse.  Nothing here decides what is
// charged: any ranking gives the same figures.
//
// The measured counts also go to the code generator, as the branch weights
// of the conditional branches: it lays out blocks and chooses which values
// stay in registers by them, and the static estimates mislead it as they
// mislead the placement.  The figures are made in the IR, before it.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/StringRef.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace llvm {
class BasicBlock;
class BlockFrequencyInfo;
class BranchProbabilityInfo;
class Function;
class GlobalVariable;
class MDNode;
class Module;
}  // namespace llvm

namespace metering {

#define METERING_PROFILE_TABLE(name, slots_log2)           \
  inline constexpr std::string_view kProfileTable = #name; \
  inline constexpr std::uint64_t kProfileSlots = std::uint64_t{1} << (slots_log2);
#include "metering/metering_names.def"

// What a slot counts: the starts of a block, or its branch taking the first
// successor.
enum class Counted : std::uint8_t { starts, first_successor };

std::uint64_t profile_slot(llvm::StringRef function, unsigned block, Counted counted);

// The profiling build's counters: every block of `function` (numbered in
// function order) and every conditional branch add to their slots of
// `table`; `metering_kind`/`tag` mark what is inserted.
void insert_profile_counters(llvm::Function& function, llvm::GlobalVariable& table, unsigned metering_kind,
                             llvm::MDNode* tag);

// The table, as an import of the module.
llvm::GlobalVariable* profile_table(llvm::Module& module);

// A training run's counts, read from its file.
class BlockProfile {
 public:
  // A file that cannot be read, or a line that is not two numbers with the
  // slot within the table, is a fatal error naming the file and the line.
  static BlockProfile load(const std::string& path);

  std::uint64_t count(std::uint64_t slot) const { return counts_.lookup(slot); }

 private:
  llvm::DenseMap<std::uint64_t, std::uint64_t> counts_;
};

class RunEstimates {
 public:
  // `profile` may be null; so may the static analyses (then every block and
  // edge ranks alike).  Blocks are numbered as `function` stands now.
  RunEstimates(const llvm::Function& function, const BlockProfile* profile, const llvm::BlockFrequencyInfo* frequencies,
               const llvm::BranchProbabilityInfo* probabilities);

  // Hands the measured counts of the conditional branches to the code
  // generator, as branch weights; whether there were any.
  bool attach_branch_weights(llvm::Function& function) const;
  // Blocks added after construction run 0 times.
  double block(const llvm::BasicBlock* block) const;
  // The edge from `source` to its successor in slot `successor`.
  double edge(const llvm::BasicBlock* source, unsigned successor) const;
  // Every edge from `source` to `target`.
  double edge_to(const llvm::BasicBlock* source, const llvm::BasicBlock* target) const;

 private:
  double count(const llvm::BasicBlock* block, Counted counted) const;

  llvm::StringRef name_;
  const BlockProfile* profile_;
  const llvm::BlockFrequencyInfo* frequencies_;
  const llvm::BranchProbabilityInfo* probabilities_;
  llvm::DenseMap<const llvm::BasicBlock*, unsigned> numbers_;
  bool measured_ = false;
};

}  // namespace metering
