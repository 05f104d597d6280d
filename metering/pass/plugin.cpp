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

#include "metering_pass.hpp"

#ifndef BRENMAR_METERING_PLACEMENT
#define BRENMAR_METERING_PLACEMENT spanning_forest
#endif
#ifndef BRENMAR_METERING_UNIT_STEPS
#define BRENMAR_METERING_UNIT_STEPS 0
#endif

namespace {

metering::MeteringPass pipeline_pass(llvm::OptimizationLevel level) {
  metering::MeteringOptions options;
  options.promote = level != llvm::OptimizationLevel::O0;
  options.placement = metering::Placement::BRENMAR_METERING_PLACEMENT;
  options.unit_steps = BRENMAR_METERING_UNIT_STEPS != 0;
  return metering::MeteringPass(options);
}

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
        if (name == "brenmar-metering") {
          passes.addPass(metering::MeteringPass(/*promote=*/false));
          return true;
        }
        if (name == "brenmar-metering-promote") {
          passes.addPass(metering::MeteringPass(/*promote=*/true));
          return true;
        }
        if (name == "brenmar-metering-forest") {
          passes.addPass(metering::MeteringPass(metering::MeteringOptions{true, metering::Placement::spanning_forest}));
          return true;
        }
        if (name == "brenmar-metering-profile") {
          passes.addPass(metering::MeteringPass(metering::MeteringOptions{true, metering::Placement::profile}));
          return true;
        }
        if (name == "brenmar-metering-memory-only") {
          passes.addPass(metering::MeteringPass(metering::MeteringOptions{true, metering::Placement::memory_only}));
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
