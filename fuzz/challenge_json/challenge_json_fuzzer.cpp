// Fuzzes the challenge file reader.  A text is either rejected with a
// ChallengeFormatError, or accepted; an accepted text must
//  - be JSON that a general parser accepts too, holding exactly the three
//    fields with the values the reader returned (a second opinion on the
//    streaming reader's syntax and numbers);
//  - keep the reader's promises (literals non-zero and within num_variables);
//  - survive the writer: written out and read back, it is the same challenge.
// No other exception may leave the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_contract.hpp"
#include "host/formats/challenge_json.hpp"

namespace {

using fuzz::require;
using fuzz::violated;

std::string hex(const host::Seed& seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : seed) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

void check_second_opinion(std::string_view text, const host::ChallengeFile& file) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    violated("an accepted text is JSON:", error.what());
  }
  require(document.is_object() && document.size() == 3, "an accepted text is an object of three fields");
  require(document.at("num_variables").is_number_unsigned() &&
              document.at("num_variables").get<std::uint64_t>() == file.formula.num_variables,
          "num_variables as a JSON parser reads it");
  const std::string seed = document.at("seed").get<std::string>();
  std::string lowered;
  for (const char c : seed) lowered += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  require(lowered == hex(file.seed), "the seed as a JSON parser reads it");
  const nlohmann::json& clauses = document.at("clauses");
  require(clauses.is_array() && clauses.size() == file.formula.num_clauses(),
          "the clauses as a JSON parser reads them");
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    const auto clause = file.formula.clause(i);
    require(clauses[i].is_array() && clauses[i].size() == clause.size(), "a clause's length");
    for (std::size_t k = 0; k < clause.size(); ++k) {
      require(clauses[i][k].is_number_integer() && clauses[i][k].get<std::int64_t>() == clause[k], "a literal's value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::ChallengeFile file;
  try {
    file = host::parse_challenge_json(text);
  } catch (const host::ChallengeFormatError& error) {
    require(error.what()[0] != '\0', "a rejection says what is wrong");
    return 0;
  }

  for (const std::int32_t literal : file.formula.literals) {
    const std::uint64_t magnitude = literal < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{literal})
                                                : static_cast<std::uint64_t>(literal);
    require(literal != 0 && magnitude <= file.formula.num_variables, "literals are non-zero and within num_variables");
  }
  check_second_opinion(text, file);

  std::ostringstream written;
  host::write_challenge_json(written, file.formula, file.seed);
  host::ChallengeFile again;
  try {
    again = host::parse_challenge_json(written.str());
  } catch (const host::ChallengeFormatError& error) {
    violated("the writer's text is read back:", error.what());
  }
  require(again.formula == file.formula && again.seed == file.seed, "writing and reading back keeps the challenge");
  return 0;
}
