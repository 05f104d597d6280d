/*
 * Hashes the base seed, the name and the number k into 64 bits with FNV-1a, then stretches them to
 * 32 bytes with SplitMix64. The result depends on these inputs alone, so a change to a constant,
 * the order of hashing or the byte order gives every run another seed.
 */
#include "host/batch/run_seed.hpp"

#include <string>

#include "host/model/seed_hex.hpp"

namespace host {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;

std::uint64_t fnv1a(std::uint64_t hash, std::uint8_t byte) { return (hash ^ byte) * kFnvPrime; }

std::uint64_t splitmix64_next(std::uint64_t& state) {
  // Advances the caller's state, so successive calls give different words.
  state += 0x9e3779b97f4a7c15;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

}  // namespace

Seed derive_run_seed(const Seed& base_seed, std::string_view name, std::uint64_t k) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const std::uint8_t byte : base_seed) hash = fnv1a(hash, byte);
  for (const char c : name) hash = fnv1a(hash, static_cast<std::uint8_t>(c));
  // Low byte first on any machine: k = 258 feeds 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) hash = fnv1a(hash, static_cast<std::uint8_t>(k >> (8 * i)));
  Seed seed{};
  std::uint64_t state = hash;
  for (int word = 0; word < 4; ++word) {
    const std::uint64_t z = splitmix64_next(state);
    for (int i = 0; i < 8; ++i) seed[8 * word + i] = static_cast<std::uint8_t>(z >> (8 * i));
  }
  return seed;
}

std::optional<Seed> parse_base_seed(std::string_view text) {
  // Whole bytes only, 1 to 32 of them. Shorter seeds are filled with zeros on the right, so "ab"
  // and "ab00" give the same seed.
  if (text.empty() || text.size() % 2 != 0 || text.size() > 64) return std::nullopt;
  std::string padded(text);
  padded.resize(64, '0');
  return parse_seed_hex(padded);
}

}  // namespace host
