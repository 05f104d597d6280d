#include "tests/solver/test_formulas.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace solver_test {

bool satisfies(const TestFormula& formula, const std::vector<std::uint8_t>& values) {
  if (values.size() != formula.num_variables) return false;
  for (const auto& clause : formula.clauses) {
    bool satisfied = false;
    for (const std::int32_t literal : clause) {
      const std::int64_t variable = literal > 0 ? std::int64_t{literal} - 1 : -std::int64_t{literal} - 1;
      if (variable < 0 || static_cast<std::uint64_t>(variable) >= values.size()) return false;
      if ((values[variable] == 1) == (literal > 0)) {
        satisfied = true;
        break;
      }
    }
    if (!satisfied) return false;
  }
  return true;
}

Seed make_seed(std::uint64_t value, std::uint8_t filler) {
  Seed seed{};
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(value >> (8 * i));
  for (int i = 8; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(filler + i);
  return seed;
}

TestFormula random_ksat(std::mt19937_64& rng, std::uint64_t num_variables, std::uint64_t num_clauses,
                        std::uint32_t length) {
  TestFormula formula{num_variables, {}};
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
    std::size_t length = roll < 2 ? 0 : roll < 14 ? 1 : roll < 34 ? 2 : roll < 80 ? 3 : 4 + rng() % 2;
    std::vector<std::int32_t> clause;
    for (std::size_t k = 0; k < length; ++k) {
      std::int32_t v = 1 + static_cast<std::int32_t>(rng() % n);
      std::int32_t literal = (rng() & 1) != 0 ? v : -v;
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
  challenge_.clauses.data = records_.empty() ? reinterpret_cast<void*>(alignof(OwnedList)) : records_.data();
  challenge_.clauses.length = records_.size();
  std::copy(seed.begin(), seed.end(), challenge_.seed);
  challenge_.num_variables = formula.num_variables;
}

namespace {

std::uint8_t hex_digit(char c, const std::string& where) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw std::runtime_error(where + ": bad hex digit in seed");
}

}  // namespace

TestFormula read_dimacs(const std::filesystem::path& path, Seed* seed) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path.string() + ": cannot open");
  TestFormula formula;
  bool have_header = false;
  std::uint64_t declared_clauses = 0;
  std::vector<std::int32_t> clause;
  std::string line;
  std::uint64_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const std::string where = path.string() + ":" + std::to_string(line_number);
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    if (line[first] == 'c') {
      std::istringstream words(line.substr(first + 1));
      std::string key, hex;
      if (words >> key >> hex && key == "seed" && seed != nullptr) {
        if (hex.size() != 64) throw std::runtime_error(where + ": seed needs 64 hex digits");
        for (int i = 0; i < 32; ++i) {
          (*seed)[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i], where) * 16 + hex_digit(hex[2 * i + 1], where));
        }
      }
      continue;
    }
    if (line[first] == '%') break;
    std::istringstream words(line.substr(first));
    if (line[first] == 'p') {
      std::string p, cnf;
      if (have_header || !(words >> p >> cnf >> formula.num_variables >> declared_clauses) || cnf != "cnf") {
        throw std::runtime_error(where + ": bad header");
      }
      have_header = true;
      continue;
    }
    if (!have_header) throw std::runtime_error(where + ": literal before the header");
    long long literal;
    while (words >> literal) {
      if (literal == 0) {
        formula.clauses.push_back(clause);
        clause.clear();
      } else {
        clause.push_back(static_cast<std::int32_t>(literal));
      }
    }
    if (!words.eof()) throw std::runtime_error(where + ": not a literal");
  }
  if (!have_header) throw std::runtime_error(path.string() + ": no header");
  if (!clause.empty()) throw std::runtime_error(path.string() + ": last clause not ended by 0");
  if (formula.clauses.size() != declared_clauses) {
    throw std::runtime_error(path.string() + ": header declares " + std::to_string(declared_clauses) +
                             " clauses, file has " + std::to_string(formula.clauses.size()));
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
