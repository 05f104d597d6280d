// The challenge file: one Challenge as a JSON object keyed by field name,
//
//   {"seed": "<64 hex digits, byte 0 first>", "num_variables": 20,
//    "clauses": [[1, -2, 3], [4, 5, -6]]}
//
// The three fields may come in any order and each exactly once; no other key
// is allowed.  Literals are non-zero signed 32-bit integers whose magnitude is
// at most num_variables; clauses may have any length, including zero.  The
// writer emits the fields in the order above, on one line.
//
// The reader streams the text (no document tree is built, so a file of a
// million clauses costs its literals and little more).  A value of the wrong
// kind is reported naming "struct Challenge"; an unknown or repeated key names
// "field identifier", the role a key plays in a keyed structure.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"

namespace host {

class ChallengeFormatError : public HostError {
 public:
  using HostError::HostError;
};

struct ChallengeFile {
  Formula formula;
  Seed seed{};
};

// Parses a challenge text; a ChallengeFormatError says what is wrong and where.
ChallengeFile parse_challenge_json(std::string_view text);

// Reads and parses a challenge file; errors start with the file's path.
ChallengeFile read_challenge_file(const std::string& path);

// Writes a challenge clause by clause as one line of JSON followed by a line
// feed, handing the text over in stretches of some 64 KiB.
class ChallengeJsonWriter {
 public:
  using Flush = std::function<void(std::string_view)>;
  explicit ChallengeJsonWriter(Flush flush);

  // Once, before the clauses.
  void begin(const Seed& seed, std::uint64_t num_variables);
  void clause(std::span<const std::int32_t> literals);
  // Once, after the last clause.
  void finish();

 private:
  static constexpr std::size_t kFlushSize = std::size_t{1} << 16;
  std::string text_;
  Flush flush_;
  bool first_clause_ = true;
};

// Writes the challenge as one line of JSON followed by a line feed.
void write_challenge_json(std::ostream& out, const Formula& formula, const Seed& seed);
// The same from a boundary record (the generator's result, say).
void write_challenge_json(std::ostream& out, const Challenge& challenge);
// The same line as a string, for writers that use stdio.
std::string challenge_json_text(const Challenge& challenge);

}  // namespace host
