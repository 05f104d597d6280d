#include "host/generator/generator.hpp"

#include <span>

#include "challenges/satisfiability/generate_instance.hpp"
#include "support/fault.hpp"

namespace host {
namespace {

challenges::satisfiability::Track generator_track(const Track& track) {
  return challenges::satisfiability::Track{track.num_variables, track.clauses_to_variables_permille};
}

}  // namespace

GeneratedChallenge generate_challenge(const Seed& seed, const Track& track) {
  try {
    return challenges::satisfiability::generate_instance(std::span<const std::uint8_t, 32>(seed),
                                                         generator_track(track));
  } catch (const support::Fault& fault) {
    throw GeneratorError(fault.message());
  }
}

ChallengeDraw ChallengeDraw::start(const Seed& seed, const Track& track) {
  try {
    return ChallengeDraw(challenges::satisfiability::InstanceDraw::start(std::span<const std::uint8_t, 32>(seed),
                                                                         generator_track(track)));
  } catch (const support::Fault& fault) {
    throw GeneratorError(fault.message());
  }
}

std::uint64_t generated_clause_count(const Track& track) {
  return challenges::satisfiability::clause_count(generator_track(track));
}

Formula generate_formula(const Seed& seed, const Track& track) {
  ChallengeDraw draw = ChallengeDraw::start(seed, track);
  Formula formula;
  formula.num_variables = track.num_variables;
  formula.literals.reserve(3 * draw.num_clauses());
  formula.clause_starts.reserve(draw.num_clauses() + 1);
  draw.stream_clauses([&formula](std::span<const std::int32_t, 3> clause) { formula.add_clause(clause); });
  return formula;
}

}  // namespace host
