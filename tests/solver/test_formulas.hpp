// Formulas for the solver tests: a plain clause-list form, random builders,
// and the boundary records of a Challenge built over one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"

namespace solver_test {

using Seed = std::array<std::uint8_t, 32>;

struct TestFormula {
  std::uint64_t num_variables = 0;
  std::vector<std::vector<std::int32_t>> clauses;
};

// Whether `values` (one byte per variable) makes a literal of every clause true.
bool satisfies(const TestFormula& formula, const std::vector<std::uint8_t>& values);

// A seed whose bytes come from `value` (bytes 0-7 little-endian) and `filler`.
Seed make_seed(std::uint64_t value, std::uint8_t filler = 0);

// Uniform random k-SAT: `num_clauses` clauses of `length` literals, each an
// independent uniform variable and sign (so repeats and tautologies occur).
TestFormula random_ksat(std::mt19937_64& rng, std::uint64_t num_variables, std::uint64_t num_clauses,
                        std::uint32_t length);

// Small formulas that exercise simplification: clause lengths from 0 to 5
// (empty clauses rare), units, repeated literals and tautologies.  With
// `allow_invalid`, a rare literal is 0 or just out of range.
TestFormula random_messy(std::mt19937_64& rng, bool allow_invalid);

// The Challenge record and its clause records over a formula, in the
// boundary's layout; the formula must outlive it.
class ChallengeRecords {
 public:
  ChallengeRecords(const TestFormula& formula, const Seed& seed);
  ChallengeRecords(const ChallengeRecords&) = delete;
  ChallengeRecords& operator=(const ChallengeRecords&) = delete;
  const Challenge* challenge() const { return &challenge_; }

 private:
  std::vector<OwnedList> records_;
  Challenge challenge_{};
};

// The folder of shared data; fails the calling test loudly when it is missing.
std::filesystem::path shared_dir();

// The .cnf files of a folder, sorted by name; throws when the folder is missing or empty.
std::vector<std::filesystem::path> cnf_files(const std::filesystem::path& folder);

// "0110..." for one recorded assignment.
std::string bit_string(const std::vector<std::uint8_t>& values);

}  // namespace solver_test
