// Golden instances: DIMACS files written once by the generator and checked
// in, so a change of draw order, sampler or text form shows up as a diff.
// The files were also checked against a separate model of the generator.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/dimacs/dimacs_writer.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/seed_hex.hpp"

namespace {

struct GoldenCase {
  std::string name;
  std::string seed_hex;
  std::string track_text;
  std::string file;

  friend void PrintTo(const GoldenCase& entry, std::ostream* out) { *out << entry.name; }
};

std::string read_golden(const std::string& file) {
  const std::string path = std::string(BRENMAR_SOURCE_DIR) + "/tests/challenges/golden/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("golden file missing: " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GoldenInstanceTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenInstanceTest, GeneratedTextEqualsCheckedInFile) {
  const auto& entry = GetParam();
  const auto seed = host::parse_seed_hex(entry.seed_hex);
  ASSERT_TRUE(seed.has_value());
  const auto challenge = host::generate_challenge(*seed, host::parse_track_text(entry.track_text));
  EXPECT_EQ(host::dimacs_text(challenge.view(), entry.track_text), read_golden(entry.file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoldenInstanceTest,
    testing::Values(GoldenCase{"ZeroSeed", std::string(64, '0'), "num_variables=20,clauses_to_variables_permille=4267",
                               "zero_seed_n20_p4267.cnf"},
                    GoldenCase{"CountingSeedFewVariables",
                               "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                               "num_variables=7,clauses_to_variables_permille=6000", "counting_seed_n7_p6000.cnf"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
