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
#include <utility>

#include "challenges/satisfiability/generated_challenge.hpp"
#include "challenges/satisfiability/track.hpp"
#include "random_streams/draw_sign.hpp"
#include "random_streams/xoshiro256_stream.hpp"
#include "support/owned_list.hpp"

namespace challenges::satisfiability {

using Seed = std::span<const std::uint8_t, 32>;

// The seed of the instance stream: byte i is the low byte of the (i + 1)-th
// next32 of ChaCha12Stream::from_bytes(seed).
std::array<std::uint8_t, 32> derive_instance_seed(Seed seed);

// floor(n * p / 1000) in double arithmetic, saturated to the u64 range.
std::uint64_t clause_count(const Track& track);

// The drawing of one generation, shared by every way of producing it:
// start() runs the checks, derives the instance seed and draws all 3m
// variables (row-major: clause i, position j at 3i + j); next_sign() then
// takes the signs from the instance stream, one step each, in the same order.
// Building the clause lists and streaming the clauses both go through here,
// so the two cannot draw different instances.
class InstanceDraw {
 public:
  // Faults as generate_instance.
  static InstanceDraw start(Seed seed, const Track& track);

  std::uint64_t num_clauses() const { return num_clauses_; }
  const std::int32_t* variables() const { return variables_.data(); }
  std::int32_t next_sign() { return random_streams::draw_sign(stream_); }
  support::OwnedList<std::int32_t> take_variables() { return std::move(variables_); }

 private:
  InstanceDraw(std::uint64_t num_clauses, support::OwnedList<std::int32_t> variables,
               random_streams::Xoshiro256Stream stream)
      : num_clauses_(num_clauses), variables_(std::move(variables)), stream_(stream) {}

  std::uint64_t num_clauses_;
  support::OwnedList<std::int32_t> variables_;
  random_streams::Xoshiro256Stream stream_;
};

// The two draws of a generation, before they are combined: 3m variables in
// row-major order (clause i, position j at 3i + j), then 3m signs (+1 / -1).
struct DrawnLiterals {
  std::uint64_t num_clauses = 0;
  support::OwnedList<std::int32_t> variables;
  support::OwnedList<std::int32_t> signs;
};

// Runs the checks and draws of a generation; faults as generate_instance.
DrawnLiterals draw_literals(Seed seed, const Track& track);

// The instance's clauses handed one at a time, in order, to
// `sink(std::span<const std::int32_t, 3>)`, without building the clause
// lists: only the 3m variables are held.  Takes the signs from a fresh
// `draw` (InstanceDraw::start has already run the checks, so whatever can
// fail has failed before the first clause) and gives the same clauses as
// generate_instance with the same seed and track.
template <class ClauseSink>
void stream_clauses(InstanceDraw& draw, ClauseSink&& sink) {
  const std::int32_t* variables = draw.variables();
  const std::uint64_t num_clauses = draw.num_clauses();
  for (std::uint64_t i = 0; i < num_clauses; ++i) {
    const std::int32_t* row = variables + 3 * i;
    std::int32_t clause[3];
    for (int j = 0; j < 3; ++j) clause[j] = row[j] * draw.next_sign();
    sink(std::span<const std::int32_t, 3>(clause));
  }
}

GeneratedChallenge generate_instance(Seed seed, const Track& track);

}  // namespace challenges::satisfiability
