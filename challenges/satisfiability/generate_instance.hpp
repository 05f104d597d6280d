// The challenge's instance generator: a uniform random 3-SAT formula, every
// literal drawn independently and with replacement, reproducible bit for bit
// from a 32-byte seed and a track.
//
// The seed feeds a ChaCha12Stream only to derive a second seed (the low bytes
// of its first 32 words); that derived seed starts the Xoshiro256Stream from
// which every variable is drawn, and after all variables every sign.
//
// Variables are drawn from 1 to v, where v is the low 32 bits of
// num_variables read as a signed number, so a track whose num_variables is
// 2^32 or more draws from its low 32 bits while the clause count and the
// result's num_variables use the full value.
//
// Failures are faults: an empty variable range (v not between 1 and
// 2^31 - 2) and a clause array whose literal count does not fit the signed
// size type, checked in that order after the derived seed is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "challenges/satisfiability/generated_challenge.hpp"
#include "challenges/satisfiability/track.hpp"
#include "support/owned_list.hpp"

namespace satisfiability {

using Seed = std::span<const std::uint8_t, 32>;

// The seed of the instance stream: byte i is the low byte of the (i + 1)-th
// next32 of ChaCha12Stream::from_bytes(seed).
std::array<std::uint8_t, 32> derive_instance_seed(Seed seed);

// floor(n * p / 1000) in double arithmetic, saturated to the u64 range.
std::uint64_t clause_count(const Track& track);

// The two draws of a generation, before they are combined: 3m variables in
// row-major order (clause i, position j at 3i + j), then 3m signs (+1 / -1).
struct DrawnLiterals {
  std::uint64_t num_clauses = 0;
  support::OwnedList<std::int32_t> variables;
  support::OwnedList<std::int32_t> signs;
};

// Runs the checks and draws of a generation; faults as generate_instance.
DrawnLiterals draw_literals(Seed seed, const Track& track);

GeneratedChallenge generate_instance(Seed seed, const Track& track);

}  // namespace satisfiability
