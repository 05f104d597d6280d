// The metered figures of one checked-in instance, pinned to the number: the
// fuel used, the runtime signature and the three memory counters of
// satlib-uf20-01 with the zero seed, without a hyperparameter text and with
// one.  Every other metering test compares two runs of the same build, so a
// change to what every run charges (a commit that takes one unit too few, a
// list that grows from 2 instead of 4) passes them all; it cannot pass this.
//
// The figures are those of the default build's module.  A sanitizer build
// meters its own checks too and AArch64 meters its own IR, so this test is
// labelled no_sanitizer and only the default stage runs it.  The expected
// figures live in golden/satlib-uf20-01.metering; a change that alters them on
// purpose updates that file, and the failure message prints the row to paste.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/solver/module_runs.hpp"

namespace tests::solver {
namespace {

const std::filesystem::path kGoldenFolder = std::filesystem::path(BRENMAR_SOURCE_DIR) / "tests/solver/golden";

struct Figures {
  std::int64_t fuel_used = 0;
  std::uint64_t runtime_signature = 0;
  std::int64_t curr_memory_usage = 0;
  std::int64_t total_memory_usage = 0;
  std::int64_t max_memory_usage = 0;
  std::optional<std::string> hyperparameters;

  bool operator==(const Figures&) const = default;
};

// One row in the file's own format, so a changed figure can be pasted back.
void PrintTo(const Figures& row, std::ostream* out) {
  *out << std::left << std::setw(9) << row.fuel_used << ' ' << std::setw(20) << row.runtime_signature << ' '
       << std::setw(5) << row.curr_memory_usage << ' ' << std::setw(6) << row.total_memory_usage << ' ' << std::setw(6)
       << row.max_memory_usage << ' ' << row.hyperparameters.value_or("-");
}

// Rows of whitespace-separated figures; the rest of a row after the five
// figures is the hyperparameter text, "-" for none.  '#' starts a comment line.
std::vector<Figures> read_golden(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("missing golden " + path.string());
  std::vector<Figures> rows;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Figures row;
    fields >> row.fuel_used >> row.runtime_signature >> row.curr_memory_usage >> row.total_memory_usage >>
        row.max_memory_usage;
    std::string text;
    if (fields) std::getline(fields >> std::ws, text);
    text.erase(text.find_last_not_of(" \t\r") + 1);  // an editor's trailing blanks are no part of the text
    if (text.empty()) throw std::runtime_error("malformed row in " + path.string() + ": " + line);
    if (text != "-") row.hyperparameters = text;
    rows.push_back(row);
  }
  if (rows.empty()) throw std::runtime_error("no rows in " + path.string());
  return rows;
}

TEST(MeteringGolden, Uf20WithZeroSeedChargesTheCheckedInFigures) {
  const host::Formula formula = read_dimacs(kGoldenFolder / "satlib-uf20-01.cnf");
  const std::vector<Figures> expected = read_golden(kGoldenFolder / "satlib-uf20-01.metering");
  for (const Figures& row : expected) {
    host::CallOptions options;
    options.hyperparameters = row.hyperparameters;
    const host::CallResult result = run_module(formula, Seed{}, options);
    ASSERT_TRUE(result.ok) << result.error_message;
    Figures actual;
    actual.fuel_used = result.fuel_used();
    // As a freshly loaded module shows it after the call (what sat-host reports).
    actual.runtime_signature = signature_at_load() ^ result.runtime_signature;
    actual.curr_memory_usage = result.curr_memory_usage;
    actual.total_memory_usage = result.total_memory_usage;
    actual.max_memory_usage = result.max_memory_usage;
    actual.hyperparameters = row.hyperparameters;
    EXPECT_EQ(actual, row);
  }
}

}  // namespace
}  // namespace tests::solver
