// Registration of the metering pass with the new pass manager.
//
// In a compiler pipeline (clang -fpass-plugin=...) the pass runs once per
// translation unit at the end of the optimisation pipeline, after inlining,
// so every return it sees is a return of a final function.  At -O0 it runs
// too (it is required, and the -O0 pipeline calls the same extension point),
// with plain steps; at the other levels the steps keep their charges in
// registers between calls (metering_pass.hpp).
//
// One source, several plugins: BRENMAR_METERING_PLACEMENT (per_block,
// spanning_forest, memory_only, profile or unmetered) and
// BRENMAR_METERING_UNIT_STEPS (0 or 1) fix what a compiler pipeline gets, so
// each module variant of the build names the plugin of its own placement.
// The environment is read here alone, once, for every pass made: a training
// run's counts and the statistics file (metering_pass.hpp).
//
// For tests, `opt -load-pass-plugin=... -passes=NAME` runs, whatever the
// plugin's own placement:
//   brenmar-metering              plain per-block steps (-O0's form)
//   brenmar-metering-promote      per-block steps held in registers
//   brenmar-metering-forest       the spanning-forest placement, in registers
//   brenmar-metering-memory-only  the memory accounting alone
//   brenmar-metering-profile      the profiling build's block counts (run_estimates.hpp)
#include <llvm/Config/llvm-config.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "metering_pass.hpp"

#ifndef BRENMAR_METERING_PLACEMENT
#define BRENMAR_METERING_PLACEMENT spanning_forest
#endif
#ifndef BRENMAR_METERING_UNIT_STEPS
#define BRENMAR_METERING_UNIT_STEPS 0
#endif

namespace {

using metering::MeteringOptions;
using metering::Placement;

// What the compiler's environment adds to every pass this plugin makes, read
// once: a training run's counts (BRENMAR_METERING_PROFILE) and where the
// statistics go (BRENMAR_METERING_STATS); unset or empty, none.
const MeteringOptions& environment() {
  static const MeteringOptions read = [] {
    auto value = [](const char* name) {
      const char* text = std::getenv(name);
      return std::string(text != nullptr ? text : "");
    };
    MeteringOptions options;
    options.profile_path = value("BRENMAR_METERING_PROFILE");
    options.statistics_path = value("BRENMAR_METERING_STATS");
    return options;
  }();
  return read;
}

metering::MeteringPass pass(bool promote, Placement placement, bool unit_steps = false) {
  MeteringOptions options = environment();
  options.promote = promote;
  options.placement = placement;
  options.unit_steps = unit_steps;
  return metering::MeteringPass(std::move(options));
}

metering::MeteringPass pipeline_pass(llvm::OptimizationLevel level) {
  return pass(level != llvm::OptimizationLevel::O0, Placement::BRENMAR_METERING_PLACEMENT,
              BRENMAR_METERING_UNIT_STEPS != 0);
}

// The pipeline names that opt accepts, whatever the plugin's own placement.
struct NamedPass {
  llvm::StringRef name;
  bool promote;
  Placement placement;
};
constexpr NamedPass kNamedPasses[] = {
    {"brenmar-metering", false, Placement::per_block},
    {"brenmar-metering-promote", true, Placement::per_block},
    {"brenmar-metering-forest", true, Placement::spanning_forest},
    {"brenmar-metering-profile", true, Placement::profile},
    {"brenmar-metering-memory-only", true, Placement::memory_only},
};

void register_metering(llvm::PassBuilder& builder) {
#if LLVM_VERSION_MAJOR >= 20
  builder.registerOptimizerLastEPCallback([](llvm::ModulePassManager& passes, llvm::OptimizationLevel level,
                                             llvm::ThinOrFullLTOPhase) { passes.addPass(pipeline_pass(level)); });
#else
  builder.registerOptimizerLastEPCallback(
      [](llvm::ModulePassManager& passes, llvm::OptimizationLevel level) { passes.addPass(pipeline_pass(level)); });
#endif
  builder.registerPipelineParsingCallback(
      [](llvm::StringRef name, llvm::ModulePassManager& passes, llvm::ArrayRef<llvm::PassBuilder::PipelineElement>) {
        for (const NamedPass& named : kNamedPasses) {
          if (name != named.name) continue;
          passes.addPass(pass(named.promote, named.placement));
          return true;
        }
        return false;
      });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LLVM_ATTRIBUTE_WEAK llvm::PassPluginLibraryInfo
llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "brenmar-metering", LLVM_VERSION_STRING, register_metering};
}
