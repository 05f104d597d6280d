#include "challenges/satisfiability/generate_instance.hpp"

#include <cstring>
#include <optional>

#include "random_streams/chacha12_stream.hpp"
#include "random_streams/range_sampler.hpp"
#include "support/fault.hpp"

namespace challenges::satisfiability {
namespace {

constexpr std::uint64_t kLiteralsPerClause = 3;
constexpr std::uint64_t kSignedSizeLimit = std::uint64_t{1} << 63;

// The variable sampler for [1, v + 1), v the low 32 bits of n read as signed.
random_streams::RangeSampler variable_sampler(std::uint64_t num_variables) {
  const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(num_variables));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1U);
  const std::optional<random_streams::RangeSampler> sampler = random_streams::RangeSampler::create(1, high);
  if (!sampler) {
    RAISE_FAULT("cannot draw variables from the range [1, %d): its low bound is not below its high bound", high);
  }
  return *sampler;
}

// The number of literals of an m x 3 array, checked to fit the signed size type.
std::uint64_t checked_literal_count(std::uint64_t num_clauses) {
  const std::uint64_t rows = num_clauses == 0 ? 1 : num_clauses;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(rows, kLiteralsPerClause, &product) || product >= kSignedSizeLimit) {
    RAISE_FAULT(
        "an array of %llu x %llu literals is too large: the product of the non-zero dimension "
        "lengths overflows the signed size type",
        static_cast<unsigned long long>(num_clauses), static_cast<unsigned long long>(kLiteralsPerClause));
  }
  return num_clauses * kLiteralsPerClause;
}

}  // namespace

std::array<std::uint8_t, 32> derive_instance_seed(Seed seed) {
  random_streams::ChaCha12Stream stream = random_streams::ChaCha12Stream::from_bytes(seed);
  std::array<std::uint8_t, 32> derived{};
  // One word is spent per byte and its upper 24 bits are dropped; packing four bytes from a word
  // would change every instance.
  for (auto& byte : derived) byte = static_cast<std::uint8_t>(stream.next32());
  return derived;
}

std::uint64_t clause_count(const Track& track) {
  const double quotient =
      static_cast<double>(track.num_variables) * static_cast<double>(track.clauses_to_variables_permille) / 1000.0;
  // 2^64 exactly; every double below it converts without overflow.  The
  // quotient is never negative, so the conversion's truncation is the floor.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (quotient >= kTwoTo64) return UINT64_MAX;
  return static_cast<std::uint64_t>(quotient);
}

InstanceDraw InstanceDraw::start(Seed seed, const Track& track) {
  const std::array<std::uint8_t, 32> derived = derive_instance_seed(seed);
  const random_streams::RangeSampler sampler = variable_sampler(track.num_variables);
  const std::uint64_t num_clauses = clause_count(track);
  // Checked before the list below reserves room for count elements.
  const std::uint64_t count = checked_literal_count(num_clauses);

  random_streams::Xoshiro256Stream stream = random_streams::Xoshiro256Stream::from_bytes(derived);
  // Every variable before any sign: the order is part of the instance.
  auto variables = support::OwnedList<std::int32_t>::with_capacity(count);
  for (std::uint64_t i = 0; i < count; ++i) variables.push_back(sampler.draw(stream));
  // The stream is passed on as the variable draws left it, so the first next_sign continues right
  // after them.
  return InstanceDraw(num_clauses, std::move(variables), stream);
}

DrawnLiterals draw_literals(Seed seed, const Track& track) {
  InstanceDraw draw = InstanceDraw::start(seed, track);
  // Cannot overflow: start has already checked this product.
  const std::uint64_t count = draw.num_clauses() * kLiteralsPerClause;
  DrawnLiterals drawn;
  drawn.num_clauses = draw.num_clauses();
  drawn.signs = support::OwnedList<std::int32_t>::with_capacity(count);
  for (std::uint64_t i = 0; i < count; ++i) drawn.signs.push_back(draw.next_sign());
  // Moves the list out of draw, which must not be asked for its variables afterwards.
  drawn.variables = draw.take_variables();
  return drawn;
}

GeneratedChallenge generate_instance(Seed seed, const Track& track) {
  DrawnLiterals drawn = draw_literals(seed, track);
  const std::uint64_t count = drawn.variables.size();

  // The literals overwrite the variables; the signs are done with.
  std::int32_t* literals = drawn.variables.data();
  const std::int32_t* signs = drawn.signs.data();
  // Variable 7 with sign -1 becomes -7. Variables are at most 2^31 - 2, so the product fits.
  for (std::uint64_t i = 0; i < count; ++i) literals[i] *= signs[i];
  drawn.signs.reset();

  GeneratedChallenge challenge;
  challenge.clauses = support::OwnedList<support::OwnedList<std::int32_t>>::with_capacity(drawn.num_clauses);
  // count is a multiple of 3, so each step covers a whole clause: i = 6 copies literals 6 to 8 as
  // clause 2.
  for (std::uint64_t i = 0; i < count; i += kLiteralsPerClause) {
    challenge.clauses.push_back(
        support::OwnedList<std::int32_t>::copy_of(std::span<const std::int32_t>(literals + i, kLiteralsPerClause)));
  }
  // Must follow the loop, since literals points into this list.
  drawn.variables.reset();

  // Keeps the caller's seed, not the derived one, so the challenge carries the seed that
  // regenerates it with the same track.
  std::memcpy(challenge.seed.data(), seed.data(), seed.size());
  challenge.num_variables = track.num_variables;
  return challenge;
}

}  // namespace challenges::satisfiability
