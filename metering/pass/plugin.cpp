// Registration of the metering pass with the new pass manager.
//
// In a compiler pipeline (clang -fpass-plugin=...) the pass runs once per
// translation unit at the end of the optimisation pipeline, after inlining,
// so every return it sees is a return of a final function.  At -O0 it runs
// too (it is required, and the -O0 pipeline calls the same extension point),
// with plain steps; at the other levels the steps keep their charges in
// registers between calls (metering_pass.hpp).
//
// For tests, `opt -load-pass-plugin=... -passes=brenmar-metering` runs the
// plain steps, and `-passes=brenmar-metering-promote` the register-held form
// that optimised builds use.
#include <llvm/Config/llvm-config.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>

#include "metering_pass.hpp"

namespace {

void register_metering(llvm::PassBuilder& builder) {
#if LLVM_VERSION_MAJOR >= 20
  builder.registerOptimizerLastEPCallback(
      [](llvm::ModulePassManager& passes, llvm::OptimizationLevel level, llvm::ThinOrFullLTOPhase) {
        passes.addPass(metering::MeteringPass(level != llvm::OptimizationLevel::O0));
      });
#else
  builder.registerOptimizerLastEPCallback([](llvm::ModulePassManager& passes, llvm::OptimizationLevel level) {
    passes.addPass(metering::MeteringPass(level != llvm::OptimizationLevel::O0));
  });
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
        return false;
      });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LLVM_ATTRIBUTE_WEAK llvm::PassPluginLibraryInfo
llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "brenmar-metering", LLVM_VERSION_STRING, register_metering};
}
