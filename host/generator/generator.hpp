// The host's one way to the module's challenge generator.  The generator is
// module code (challenges/satisfiability, built on support and random); this
// library is the only part of the host that includes its headers or sees its
// faults, and it hands the rest of the host host-side types and HostErrors.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "challenges/satisfiability/generate_instance.hpp"
#include "challenges/satisfiability/generated_challenge.hpp"
#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"
#include "host/model/track.hpp"

namespace host {

// The generator refused to make a challenge; the message is its own.
class GeneratorError : public HostError {
 public:
  using HostError::HostError;
};

// A challenge as the generator built it; view() is its boundary record.
using GeneratedChallenge = challenges::satisfiability::GeneratedChallenge;

// The challenge of `seed` on `track`.  A GeneratorError when the generator
// refuses the track.
GeneratedChallenge generate_challenge(const Seed& seed, const Track& track);

// A generation under way.  start() runs the generator's checks and draws the
// variables, so whatever can fail has failed before the first clause;
// stream_clauses then hands the clauses over one at a time, in order, without
// building the clause lists (the same clauses as generate_challenge).
class ChallengeDraw {
 public:
  // A GeneratorError when the generator refuses the track.
  static ChallengeDraw start(const Seed& seed, const Track& track);

  std::uint64_t num_clauses() const { return draw_.num_clauses(); }

  // Calls sink(std::span<const std::int32_t, 3>) for every clause; once per draw.
  template <class ClauseSink>
  void stream_clauses(ClauseSink&& sink) {
    challenges::satisfiability::stream_clauses(draw_, std::forward<ClauseSink>(sink));
  }

 private:
  explicit ChallengeDraw(challenges::satisfiability::InstanceDraw draw) : draw_(std::move(draw)) {}
  challenges::satisfiability::InstanceDraw draw_;
};

// The number of clauses the generator makes on `track`, known without
// generating anything (so a claimed size can be checked first).
std::uint64_t generated_clause_count(const Track& track);

// The challenge of `seed` on `track` as a Formula, filled from the stream.
Formula generate_formula(const Seed& seed, const Track& track);

}  // namespace host
