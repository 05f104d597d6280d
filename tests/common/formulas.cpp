/*
 * Builds formulas for tests and checks results against them. Clause tables convert to
 * host::Formula and back, and a Challenge record can be read back into a formula, so a test can
 * compare both sides. The builders set num_variables and then append clauses in order. random_ksat
 * and random_messy advance the caller's generator, so their results depend on earlier draws, while
 * random_formula seeds its own and repeats for equal arguments. The remaining functions make
 * seeds, check and print assignments, and find data files.
 */
#include "tests/common/formulas.hpp"

#include <algorithm>
#include <stdexcept>

namespace tests {

host::Formula formula_of(std::uint64_t num_variables, const Clauses& clauses) {
  host::Formula formula;
  formula.num_variables = num_variables;
  for (const auto& clause : clauses) formula.add_clause(clause);
  return formula;
}

Clauses clauses_of(const host::Formula& formula) {
  Clauses clauses;
  for (std::uint64_t i = 0; i < formula.num_clauses(); ++i) {
    const auto clause = formula.clause(i);
    clauses.emplace_back(clause.begin(), clause.end());
  }
  return clauses;
}

host::Formula formula_of(const Challenge& challenge) {
  host::Formula formula;
  formula.num_variables = challenge.num_variables;
  // clauses.data points at one OwnedList record per clause, and each record points at its own
  // literals; both lengths count elements, not bytes.
  const auto* records = static_cast<const OwnedList*>(challenge.clauses.data);
  for (std::uint64_t i = 0; i < challenge.clauses.length; ++i) {
    const auto* literals = static_cast<const std::int32_t*>(records[i].data);
    formula.add_clause(std::span<const std::int32_t>(literals, records[i].length));
  }
  return formula;
}

bool is_solution(const host::Formula& formula, const std::vector<std::uint8_t>& values) {
  // A wrong size or a byte above 1 is refused before host::satisfies reads the values.
  if (values.size() != formula.num_variables) return false;
  if (std::any_of(values.begin(), values.end(), [](std::uint8_t value) { return value > 1; })) return false;
  return host::satisfies(formula, values);
}

Seed make_seed(std::uint64_t value, std::uint8_t filler) {
  Seed seed{};
  // Lowest byte first: 0x0102 gives seed[0] = 2 and seed[1] = 1. The filler bytes wrap modulo 256,
  // so filler 250 makes seed[8] equal 2.
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(value >> (8 * i));
  for (int i = 8; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(filler + i);
  return seed;
}

host::Formula random_ksat(std::mt19937_64& rng, std::uint64_t num_variables, std::uint64_t num_clauses,
                          std::uint32_t length) {
  host::Formula formula;
  formula.num_variables = num_variables;
  // Both ends are included, so num_variables must be at least 1.
  std::uniform_int_distribution<std::int64_t> variable(1, static_cast<std::int64_t>(num_variables));
  std::vector<std::int32_t> clause;
  for (std::uint64_t i = 0; i < num_clauses; ++i) {
    clause.clear();
    for (std::uint32_t k = 0; k < length; ++k) {
      const auto v = static_cast<std::int32_t>(variable(rng));
      clause.push_back((rng() & 1) != 0 ? v : -v);
    }
    formula.add_clause(clause);
  }
  return formula;
}

host::Formula random_messy(std::mt19937_64& rng, bool allow_invalid) {
  host::Formula formula;
  formula.num_variables = 1 + rng() % 10;
  const auto n = static_cast<std::int32_t>(formula.num_variables);
  const std::uint64_t num_clauses = rng() % 24;
  std::vector<std::int32_t> clause;
  for (std::uint64_t i = 0; i < num_clauses; ++i) {
    const std::uint64_t roll = rng() % 100;
    // Of 100 rolls, 2 give an empty clause, 12 a unit, 20 two literals, 46 three, and 20 four or
    // five.
    std::size_t length = roll < 2 ? 0 : roll < 14 ? 1 : roll < 34 ? 2 : roll < 80 ? 3 : 4 + rng() % 2;
    clause.clear();
    for (std::size_t k = 0; k < length; ++k) {
      std::int32_t v = 1 + static_cast<std::int32_t>(rng() % n);
      std::int32_t literal = (rng() & 1) != 0 ? v : -v;
      // Once the clause has a literal, 0-11 copies an earlier one and 12-19 copies one negated.
      // With allow_invalid, 99 gives 0 or n + 1 and costs an extra draw, so from there on the same
      // seed yields other literals than without the flag.
      const std::uint64_t twist = rng() % 100;
      if (!clause.empty() && twist < 12)
        literal = clause[rng() % clause.size()];  // repeat
      else if (!clause.empty() && twist < 20)
        literal = -clause[rng() % clause.size()];  // tautology
      else if (allow_invalid && twist == 99)
        literal = (rng() & 1) != 0 ? 0 : n + 1;
      clause.push_back(literal);
    }
    formula.add_clause(clause);
  }
  return formula;
}

host::Formula random_formula(std::uint64_t n, std::uint64_t clauses, std::uint64_t seed, bool mixed) {
  std::mt19937_64 generator(seed);
  host::Formula formula;
  formula.num_variables = n;
  std::vector<std::int32_t> clause;
  for (std::uint64_t c = 0; c < clauses; ++c) {
    clause.clear();
    // In mixed mode clauses 0, 50, 100 and so on are units, and no length is drawn for them.
    const std::uint64_t length = !mixed ? 3 : c % 50 == 0 ? 1 : 2 + generator() % 4;
    for (std::uint64_t k = 0; k < length; ++k) {
      const auto variable = static_cast<std::int32_t>(1 + generator() % n);
      clause.push_back(generator() % 2 != 0 ? variable : -variable);
    }
    formula.add_clause(clause);
  }
  return formula;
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
  // Directory iteration has no fixed order; sorting makes runs repeatable.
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

}  // namespace tests
