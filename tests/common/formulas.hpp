// Formulas for tests, all as the host's own host::Formula: random builders,
// a formula from a clause table, and the checks and data folders the tests
// share.  Challenges are laid out over them with host::ChallengeLayout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"

namespace tests {

using Clauses = std::vector<std::vector<std::int32_t>>;
using Seed = host::Seed;

// The formula of a clause table, clauses and literals in the given order.
host::Formula formula_of(std::uint64_t num_variables, const Clauses& clauses);

// The clause table of a formula.
Clauses clauses_of(const host::Formula& formula);

// The formula of a Challenge record.
host::Formula formula_of(const Challenge& challenge);

// Whether `values` is a solution of `formula`: one byte, 0 or 1, per
// variable, satisfying every clause.
bool is_solution(const host::Formula& formula, const std::vector<std::uint8_t>& values);

// A seed whose bytes come from `value` (bytes 0-7 little-endian) and `filler`.
Seed make_seed(std::uint64_t value, std::uint8_t filler = 0);

// Uniform random k-SAT: `num_clauses` clauses of `length` literals, each an
// independent uniform variable and sign (so repeats and tautologies occur).
host::Formula random_ksat(std::mt19937_64& rng, std::uint64_t num_variables, std::uint64_t num_clauses,
                          std::uint32_t length);

// Small formulas that exercise simplification: clause lengths from 0 to 5
// (empty clauses rare), units, repeated literals and tautologies.  With
// `allow_invalid`, a rare literal is 0 or just out of range.
host::Formula random_messy(std::mt19937_64& rng, bool allow_invalid);

// A random formula over n variables, for tests that need many different
// challenges.  Plain: 3-SAT, literals drawn independently.  `mixed`: clauses
// of two to five literals and a unit every fiftieth clause.
host::Formula random_formula(std::uint64_t n, std::uint64_t clauses, std::uint64_t seed, bool mixed = false);

// The folder of shared data; fails the calling test loudly when it is missing.
std::filesystem::path shared_dir();

// The .cnf files of a folder, sorted by name; throws when the folder is missing or empty.
std::vector<std::filesystem::path> cnf_files(const std::filesystem::path& folder);

// "0110..." for one recorded assignment.
std::string bit_string(const std::vector<std::uint8_t>& values);

}  // namespace tests
