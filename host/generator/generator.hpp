// The host's one way to the module's challenge generator.  The generator is
// module code (challenges/satisfiability, built on support and random); this
// library is the only part of the host that includes its headers or sees its
// faults, and it hands the rest of the host host-side types and HostErrors.
#pragma once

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
using GeneratedChallenge = satisfiability::GeneratedChallenge;

// The challenge of `seed` on `track`.  A GeneratorError when the generator
// refuses the track.
GeneratedChallenge generate_challenge(const Seed& seed, const Track& track);

// The same challenge copied into a Formula, clause by clause in order.
Formula generate_formula(const Seed& seed, const Track& track);

}  // namespace host
