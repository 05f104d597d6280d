/*
 * Runs the solver on a formula through one module handle, loaded on first use, and reports each
 * call's signature as a change.
 */
#include "tests/solver/module_runs.hpp"

#include "host/dimacs/dimacs_reader.hpp"

namespace tests::solver {

namespace {

struct LoadedModule {
  host::ModuleHandle handle{BRENMAR_MODULE_PATH};
  // Must stay below handle: members are initialised in declaration order, and this reads the
  // counter through the loaded handle.
  std::uint64_t signature_at_load = *handle.counters().runtime_signature;
};

const LoadedModule& loaded_module() {
  static const LoadedModule* loaded = new LoadedModule();
  return *loaded;
}

}  // namespace

const host::ModuleHandle& metered_module() { return loaded_module().handle; }

std::uint64_t signature_at_load() { return loaded_module().signature_at_load; }

host::CallResult run_module(const host::Formula& formula, const Seed& seed, const host::CallOptions& options) {
  const host::ChallengeLayout records(formula, seed);
  // Read before the call, which overwrites the counter: 1100 before and 1010 after give a change
  // of 0110.
  const std::uint64_t before = *metered_module().counters().runtime_signature;
  host::CallResult result = host::call_entry_point(metered_module(), *records.challenge(), options);
  result.runtime_signature ^= before;
  return result;
}

host::Formula read_dimacs(const std::filesystem::path& path, Seed* seed) {
  host::DimacsInstance instance = host::read_dimacs_file(path.string());
  if (seed != nullptr && instance.seed) *seed = *instance.seed;
  return std::move(instance.formula);
}

}  // namespace tests::solver
