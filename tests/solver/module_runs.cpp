#include "tests/solver/module_runs.hpp"

namespace solver_test {

const host::ModuleHandle& metered_module() {
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

host::CallResult run_module(const TestFormula& formula, const Seed& seed, const host::CallOptions& options) {
  const ChallengeRecords records(formula, seed);
  const std::uint64_t before = *metered_module().counters().runtime_signature;
  host::CallResult result = host::call_entry_point(metered_module(), *records.challenge(), options);
  result.runtime_signature ^= before;
  return result;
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
