#include "host/generator/generator.hpp"

#include <span>

#include "challenges/satisfiability/generate_instance.hpp"
#include "support/fault.hpp"

namespace host {

GeneratedChallenge generate_challenge(const Seed& seed, const Track& track) {
  try {
    return satisfiability::generate_instance(
        std::span<const std::uint8_t, 32>(seed),
        satisfiability::Track{track.num_variables, track.clauses_to_variables_permille});
  } catch (const support::Fault& fault) {
    throw GeneratorError(fault.message());
  }
}

Formula generate_formula(const Seed& seed, const Track& track) {
  const GeneratedChallenge generated = generate_challenge(seed, track);
  Formula formula;
  formula.num_variables = generated.num_variables;
  formula.literals.reserve(3 * generated.clauses.size());
  formula.clause_starts.reserve(generated.clauses.size() + 1);
  for (const auto& clause : generated.clauses) formula.add_clause(clause.view());
  return formula;
}

}  // namespace host
