#include "tests/solver/module_runs.hpp"

#include "host/dimacs/dimacs_reader.hpp"

namespace solver_test {

namespace {

struct LoadedModule {
  host::ModuleHandle handle{BRENMAR_MODULE_PATH};
  std::uint64_t signature_at_load = *handle.counters().runtime_signature;
};

const LoadedModule& loaded_module() {
  static const LoadedModule* loaded = new LoadedModule();
  return *loaded;
}

}  // namespace

const host::ModuleHandle& metered_module() { return loaded_module().handle; }

std::uint64_t signature_at_load() { return loaded_module().signature_at_load; }

host::CallResult run_module(const TestFormula& formula, const Seed& seed, const host::CallOptions& options) {
  const ChallengeRecords records(formula, seed);
  const std::uint64_t before = *metered_module().counters().runtime_signature;
  host::CallResult result = host::call_entry_point(metered_module(), *records.challenge(), options);
  result.runtime_signature ^= before;
  return result;
}

TestFormula read_dimacs(const std::filesystem::path& path, Seed* seed) {
  const host::DimacsInstance instance = host::read_dimacs_file(path.string());
  if (seed != nullptr && instance.seed) *seed = *instance.seed;
  TestFormula formula;
  formula.num_variables = instance.formula.num_variables;
  for (std::uint64_t i = 0; i < instance.formula.num_clauses(); ++i) {
    const auto clause = instance.formula.clause(i);
    formula.clauses.emplace_back(clause.begin(), clause.end());
  }
  return formula;
}

TestFormula formula_of(const Challenge& challenge) {
  TestFormula formula{challenge.num_variables, {}};
  const auto* records = static_cast<const OwnedList*>(challenge.clauses.data);
  for (std::uint64_t i = 0; i < challenge.clauses.length; ++i) {
    const auto* literals = static_cast<const std::int32_t*>(records[i].data);
    formula.clauses.emplace_back(literals, literals + records[i].length);
  }
  return formula;
}

}  // namespace solver_test
