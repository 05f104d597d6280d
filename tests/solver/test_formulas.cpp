/*
 * Builds formulas and seeds from a caller's generator or value, lays a formula out as the
 * Challenge record the solver reads, and checks and prints assignments. The random builders take
 * all their randomness from the generator passed in, so the order of draws decides the formula,
 * and adding or moving a draw changes all that follow. The Challenge record points into the
 * formula's own literal storage instead of copying it. The folder helpers throw when data is
 * missing, so a test cannot pass by looping over nothing.
 */
#include "tests/solver/test_formulas.hpp"

#include <algorithm>
#include <stdexcept>

namespace solver_test {

bool satisfies(const TestFormula& formula, const std::vector<std::uint8_t>& values) {
  if (values.size() != formula.num_variables) return false;
  for (const auto& clause : formula.clauses) {
    bool satisfied = false;
    for (const std::int32_t literal : clause) {
      // Widened to 64 bits so that negating INT32_MIN cannot overflow. Literal 3 and literal -3
      // both give 2, while 0 gives -1 and is refused below.
      const std::int64_t variable = literal > 0 ? std::int64_t{literal} - 1 : -std::int64_t{literal} - 1;
      // An out-of-range literal makes the whole answer false, but only if it is reached: the loop
      // leaves a clause at its first true literal.
      if (variable < 0 || static_cast<std::uint64_t>(variable) >= values.size()) return false;
      if ((values[variable] == 1) == (literal > 0)) {
        satisfied = true;
        break;
      }
    }
    // An empty clause ends here as well, since nothing can satisfy it.
    if (!satisfied) return false;
  }
  return true;
}

Seed make_seed(std::uint64_t value, std::uint8_t filler) {
  Seed seed{};
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(value >> (8 * i));
  // Wraps modulo 256: filler 250 gives byte 8 the value 2.
  for (int i = 8; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(filler + i);
  return seed;
}

TestFormula random_ksat(std::mt19937_64& rng, std::uint64_t num_variables, std::uint64_t num_clauses,
                        std::uint32_t length) {
  TestFormula formula{num_variables, {}};
  // Needs at least one variable, because the distribution's lower bound may not exceed its upper
  // bound; the count must also fit in 32 bits.
  std::uniform_int_distribution<std::int64_t> variable(1, static_cast<std::int64_t>(num_variables));
  for (std::uint64_t i = 0; i < num_clauses; ++i) {
    std::vector<std::int32_t> clause;
    for (std::uint32_t k = 0; k < length; ++k) {
      const auto v = static_cast<std::int32_t>(variable(rng));
      clause.push_back((rng() & 1) != 0 ? v : -v);
    }
    formula.clauses.push_back(std::move(clause));
  }
  return formula;
}

TestFormula random_messy(std::mt19937_64& rng, bool allow_invalid) {
  TestFormula formula;
  formula.num_variables = 1 + rng() % 10;
  const auto n = static_cast<std::int32_t>(formula.num_variables);
  const std::uint64_t num_clauses = rng() % 24;
  for (std::uint64_t i = 0; i < num_clauses; ++i) {
    const std::uint64_t roll = rng() % 100;
    // Out of 100 rolls, 2 give an empty clause, 12 a unit, 20 two literals, 46 three and 20 four
    // or five. The extra draw is made only for the last group.
    std::size_t length = roll < 2 ? 0 : roll < 14 ? 1 : roll < 34 ? 2 : roll < 80 ? 3 : 4 + rng() % 2;
    std::vector<std::int32_t> clause;
    for (std::size_t k = 0; k < length; ++k) {
      std::int32_t v = 1 + static_cast<std::int32_t>(rng() % n);
      std::int32_t literal = (rng() & 1) != 0 ? v : -v;
      // Drawn for every literal, even the first, where there is nothing yet to repeat or negate.
      const std::uint64_t twist = rng() % 100;
      if (!clause.empty() && twist < 12) literal = clause[rng() % clause.size()];          // repeat
      else if (!clause.empty() && twist < 20) literal = -clause[rng() % clause.size()];    // tautology
      else if (allow_invalid && twist == 99) literal = (rng() & 1) != 0 ? 0 : n + 1;
      clause.push_back(literal);
    }
    formula.clauses.push_back(std::move(clause));
  }
  return formula;
}

ChallengeRecords::ChallengeRecords(const TestFormula& formula, const Seed& seed) {
  for (const auto& clause : formula.clauses) {
    // An empty clause points at the literal alignment, as the boundary's empty lists do.
    void* data = clause.empty() ? reinterpret_cast<void*>(alignof(std::int32_t))
                                : const_cast<std::int32_t*>(clause.data());
    records_.push_back(OwnedList{clause.size(), data, clause.size()});
  }
  challenge_.clauses.capacity = records_.size();
  // Taken only after the loop, since push_back may move the records. The pointer leads into this
  // object's own vector, so a memberwise copy would still point at the original's records.
  challenge_.clauses.data = records_.empty() ? reinterpret_cast<void*>(alignof(OwnedList)) : records_.data();
  challenge_.clauses.length = records_.size();
  std::copy(seed.begin(), seed.end(), challenge_.seed);
  challenge_.num_variables = formula.num_variables;
}

std::filesystem::path shared_dir() {
  const std::filesystem::path dir(BRENMAR_SHARED_DIR);
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("shared data folder missing: " + dir.string());
  return dir;
}

std::vector<std::filesystem::path> cnf_files(const std::filesystem::path& folder) {
  if (!std::filesystem::is_directory(folder)) throw std::runtime_error("data folder missing: " + folder.string());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".cnf") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs visit the files alike.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("no .cnf files in " + folder.string());
  return files;
}

std::string bit_string(const std::vector<std::uint8_t>& values) {
  std::string bits;
  bits.reserve(values.size());
  for (const std::uint8_t value : values) bits.push_back(value != 0 ? '1' : '0');
  return bits;
}

}  // namespace solver_test
