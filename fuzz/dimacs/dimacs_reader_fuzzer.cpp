// Fuzzes the DIMACS reader.  Every text either is rejected with a DimacsError
// in the `<source>:<line>: parse error: ...` form, or gives a formula that
// keeps the reader's promises (literals non-zero, within the header's count
// unless invalid literals are allowed) and survives the writer: written out
// and read back, it is the same formula with the same seed and track.  No
// other exception may leave the reader, and a huge variable count must not
// make it allocate (libFuzzer's malloc limit catches that).  Read in pieces
// of a few bytes, a text gives the same formula or the same message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_contract.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/dimacs/dimacs_writer.hpp"

namespace {

using fuzz::require;
using fuzz::violated;

std::uint64_t magnitude(std::int32_t literal) {
  return literal < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{literal})
                     : static_cast<std::uint64_t>(literal);
}

// The text handed out in pieces of a few bytes, so that the reader's chunks
// end anywhere inside a token or a line.
class PiecewiseInput final : public host::InputSource {
 public:
  PiecewiseInput(std::string_view text, std::size_t piece) : InputSource("fuzz.cnf"), text_(text), piece_(piece) {}
  std::size_t read(std::span<char> buffer) override {
    const std::size_t count = std::min({buffer.size(), text_.size(), piece_});
    std::memcpy(buffer.data(), text_.data(), count);
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
};

// What a read gives: the formula's parts, or the error's message.
std::string outcome_of(const std::function<host::DimacsInstance()>& read) {
  try {
    const host::DimacsInstance instance = read();
    std::string text = std::to_string(instance.formula.num_variables) + (instance.track ? "t" + *instance.track : "") +
                       (instance.seed ? "s" : "");
    for (const std::int32_t literal : instance.formula.literals) text += " " + std::to_string(literal);
    for (const std::uint64_t start : instance.formula.clause_starts) text += " /" + std::to_string(start);
    return text;
  } catch (const host::DimacsError& error) {
    return std::string("error ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the reader's option; the rest is the text.
  host::DimacsOptions options;
  options.allow_invalid_literals = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // Read in small pieces, the text gives the same formula or the same error.
  const std::size_t piece = static_cast<std::size_t>(data[0] >> 1) % 7 + 1;
  const std::string whole = outcome_of([&] { return host::parse_dimacs(text, "fuzz.cnf", options); });
  const std::string piecewise = outcome_of([&] {
    PiecewiseInput input(text, piece);
    return host::read_dimacs(input, options);
  });
  require(whole == piecewise, "read in pieces, the text reads the same:", whole + " | " + piecewise);

  host::DimacsInstance instance;
  try {
    instance = host::parse_dimacs(text, "fuzz.cnf", options);
  } catch (const host::DimacsError& error) {
    const std::string message = error.what();
    require(message.rfind("fuzz.cnf:", 0) == 0 && message.find(": parse error: ") != std::string::npos,
            "errors read '<source>:<line>: parse error: ...':", message);
    require(error.line() >= 1, "a parse error names its line:", message);
    return 0;
  }

  const host::Formula& formula = instance.formula;
  require(formula.clause_starts.size() >= 1 && formula.clause_starts.front() == 0 &&
              formula.clause_starts.back() == formula.literals.size(),
          "clause boundaries cover the literals");
  for (const std::int32_t literal : formula.literals) {
    require(literal != 0, "no literal is 0");
    if (!options.allow_invalid_literals) require(magnitude(literal) <= formula.num_variables, "literals are within V");
  }

  const host::ChallengeLayout layout(formula, instance.seed.value_or(host::Seed{}));
  const std::string written = host::dimacs_text(*layout.challenge(), instance.track);
  host::DimacsInstance again;
  try {
    again = host::parse_dimacs(written, "written.cnf", options);
  } catch (const host::DimacsError& error) {
    violated("the writer's text is read back:", error.what());
  }
  require(again.formula == formula, "writing and reading back keeps the formula");
  require(again.seed == instance.seed.value_or(host::Seed{}), "writing and reading back keeps the seed");
  require(again.track == instance.track, "writing and reading back keeps the track");
  return 0;
}
