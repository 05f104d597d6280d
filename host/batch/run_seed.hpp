// The seed of each run of a batch, derived from the batch's base seed so that
// a batch is reproducible from its command line and any single run from the
// seed that its result line states (`sat-host solve --track T --seed S`).
//
// The seed of run k (counting from 0) of a challenge source named `name` (the
// track text of a generated track, the file name of a DIMACS or challenge
// file) is 32 bytes made as follows:
//
//   h = FNV-1a 64 over the bytes: base seed (32 bytes), then name, then k as
//       an unsigned 64-bit little-endian number
//       (offset basis 0xcbf29ce484222325, prime 0x100000001b3);
//   the seed is four SplitMix64 outputs from state h, each written as 8
//   little-endian bytes (state += 0x9e3779b97f4a7c15; z = state;
//   z = (z ^ z >> 30) * 0xbf58476d1ce4e5b9; z = (z ^ z >> 27) * 0x94d049bb133111eb;
//   output z ^ z >> 31).
//
// Different tracks and runs thus get unrelated seeds, also in their first
// eight bytes, from which the solver seeds its own stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/model/formula.hpp"

namespace host {

// A one-line statement of the rule above, printed with every batch.
inline constexpr char kRunSeedRule[] =
    "seed of run k of a track or file = SplitMix64 x4 (little-endian) from state "
    "FNV-1a-64(base seed || track text or file name || k as u64 little-endian)";

Seed derive_run_seed(const Seed& base_seed, std::string_view name, std::uint64_t k);

// A base seed from the command line: an even number of hex digits, at most
// 64, giving the leading bytes; the bytes not given are zero.
std::optional<Seed> parse_base_seed(std::string_view text);

}  // namespace host
