#include "host/formats/challenge_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "host/model/input_source.hpp"
#include "host/model/seed_hex.hpp"

namespace host {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kFieldList = R"(one of "seed", "num_variables", "clauses")";

std::string shown_text(std::string_view text) {
  // Keys and strings go into messages in JSON's own quoting, cut short so a
  // huge value does not flood the terminal.
  constexpr std::size_t kShown = 40;
  // The cut may fall inside a UTF-8 sequence: dump() then shows U+FFFD for
  // the partial character instead of throwing.
  std::string shown = Json(std::string(text.substr(0, kShown))).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Inserted before the closing quote, so the dots appear inside the quoted text.
  if (text.size() > kShown) shown.insert(shown.size() - 1, "...");
  return shown;
}

// Builds the Challenge straight from the parser's events.  The first problem
// is kept and parsing stops there.
class ChallengeReader final : public nlohmann::json_sax<Json> {
 public:
  // Runs the parse, then the checks that need the whole object. The stored error is tested first,
  // because it says more than the parser's bare false. Moves the result out, so a reader serves
  // for one text.
  ChallengeFile take(std::string_view text) {
    const bool accepted = Json::sax_parse(text, this);
    if (!error_.empty()) throw ChallengeFormatError(error_);
    if (!accepted || state_ != State::done) throw ChallengeFormatError("incomplete JSON, expected struct Challenge");
    for (const char* field : {"seed", "num_variables", "clauses"}) {
      if (!seen(field)) throw ChallengeFormatError(std::string("missing field \"") + field + "\" in struct Challenge");
    }
    // Has to wait until here: when "clauses" comes before "num_variables", the bound is still
    // unknown while the literals arrive.
    check_literal_range();
    return std::move(file_);
  }

  bool null() override { return wrong_kind("null"); }
  bool boolean(bool value) override { return wrong_kind(value ? "boolean true" : "boolean false"); }
  bool number_integer(number_integer_t value) override { return integer(value, fmt::format("{}", value)); }
  bool number_unsigned(number_unsigned_t value) override {
    if (state_ == State::num_variables) {
      file_.formula.num_variables = value;
      state_ = State::key;
      return true;
    }
    return integer(value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(value),
                   fmt::format("{}", value));
  }
  bool number_float(number_float_t, const string_t& text) override {
    return wrong_kind("floating-point number " + text);
  }
  bool string(string_t& value) override {
    if (state_ != State::seed) return wrong_kind("string " + shown_text(value));
    const std::optional<Seed> seed = parse_seed_hex(value);
    if (!seed) {
      return fail("field \"seed\": invalid value " + shown_text(value) +
                  ", expected 64 hexadecimal digits (32 bytes, byte 0 first) in struct Challenge");
    }
    file_.seed = *seed;
    state_ = State::key;
    return true;
  }
  bool binary(binary_t&) override { return wrong_kind("binary value"); }

  bool start_object(std::size_t) override {
    if (state_ != State::top) return wrong_kind("object");
    state_ = State::key;
    return true;
  }
  bool key(string_t& name) override {
    const int field = field_index(name);
    if (field < 0) {
      return fail("unknown field " + shown_text(name) + ", expected field identifier (" + std::string(kFieldList) +
                  ") of struct Challenge");
    }
    if (seen_[field]) {
      return fail("duplicate field " + shown_text(name) + ", expected each field identifier (" +
                  std::string(kFieldList) + ") once in struct Challenge");
    }
    seen_[field] = true;
    state_ = field == 0 ? State::seed : field == 1 ? State::num_variables : State::clauses;
    return true;
  }
  bool end_object() override {
    state_ = State::done;
    return true;
  }
  bool start_array(std::size_t) override {
    switch (state_) {
      case State::clauses:
        state_ = State::clause_list;
        return true;
      case State::clause_list:
        state_ = State::clause;
        clause_index_ = file_.formula.num_clauses();
        return true;
      default:
        return wrong_kind("array");
    }
  }
  bool end_array() override {
    if (state_ == State::clause) {
      file_.formula.clause_starts.push_back(file_.formula.literals.size());
      state_ = State::clause_list;
    } else {
      state_ = State::key;  // the end of the clause list
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(std::string("not valid JSON, expected struct Challenge: ") + error.what());
  }

 private:
  // Names what is expected next. `key` is the position between fields, to which each finished
  // value returns; `clause_list` is between clauses, `clause` is inside one, and `done` follows
  // the closing brace.
  enum class State { top, key, seed, num_variables, clauses, clause_list, clause, done };

  // The numbers index seen_ and are matched to states in key(), so all three places must change
  // together. seen() may be called just with a known name, since -1 is no valid index.
  static int field_index(std::string_view name) {
    if (name == "seed") return 0;
    if (name == "num_variables") return 1;
    if (name == "clauses") return 2;
    return -1;
  }
  bool seen(std::string_view name) const { return seen_[field_index(name)]; }

  // An integer is welcome just inside a clause. The separate text keeps the number as written for
  // messages, even where the value was clamped.
  bool integer(std::int64_t value, const std::string& text) {
    if (state_ != State::clause) {
      if (state_ == State::num_variables) {
        return fail("field \"num_variables\": invalid value " + text +
                    ", expected an unsigned 64-bit integer in struct Challenge");
      }
      return wrong_kind("integer " + text);
    }
    // Zero is refused because it is the end mark of a clause in DIMACS and has no sign to tell a
    // variable from its negation.
    if (value == 0 || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      return fail(where() + ": invalid value " + text +
                  ", expected a literal (a non-zero signed 32-bit integer) in struct Challenge");
    }
    file_.formula.literals.push_back(static_cast<std::int32_t>(value));
    return true;
  }

  std::string where() const {
    return fmt::format("clauses[{}][{}]", clause_index_,
                       file_.formula.literals.size() - file_.formula.clause_starts.back());
  }

  // What the current position wanted, for a value of the wrong kind.
  bool wrong_kind(const std::string& found) {
    std::string expected;
    switch (state_) {
      case State::top:
        return fail("invalid type: " + found + ", expected struct Challenge");
      case State::seed:
        expected = "field \"seed\": invalid type: " + found + ", expected a string of 64 hexadecimal digits";
        break;
      case State::num_variables:
        expected = "field \"num_variables\": invalid type: " + found + ", expected an unsigned 64-bit integer";
        break;
      case State::clauses:
        expected = "field \"clauses\": invalid type: " + found + ", expected an array of clauses";
        break;
      case State::clause_list:
        expected = fmt::format("clauses[{}]: invalid type: {}, expected a clause (an array of literals)",
                               file_.formula.num_clauses(), found);
        break;
      case State::clause:
        expected = where() + ": invalid type: " + found + ", expected a literal (a non-zero signed 32-bit integer)";
        break;
      case State::key:
      case State::done:
        expected = "invalid type: " + found;
        break;
    }
    return fail(expected + " in struct Challenge");
  }

  // Returning false tells the parser to stop, so callbacks can return this call directly. The
  // first message is kept if another follows.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void check_literal_range() const {
    const Formula& formula = file_.formula;
    for (std::uint64_t i = 0; i < formula.num_clauses(); ++i) {
      const auto clause = formula.clause(i);
      for (std::size_t j = 0; j < clause.size(); ++j) {
        const std::int64_t literal = clause[j];
        const std::uint64_t variable = static_cast<std::uint64_t>(literal < 0 ? -literal : literal);
        if (variable > formula.num_variables) {
          throw ChallengeFormatError(
              fmt::format("clauses[{}][{}]: literal {} names variable {}, beyond num_variables {} of struct Challenge",
                          i, j, literal, variable, formula.num_variables));
        }
      }
    }
  }

  ChallengeFile file_;
  State state_ = State::top;
  bool seen_[3] = {false, false, false};
  std::uint64_t clause_index_ = 0;
  std::string error_;
};

void append_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

template <class ClauseAt>
void write_json(std::ostream& out, const Seed& seed, std::uint64_t num_variables, std::uint64_t num_clauses,
                ClauseAt clause_at) {
  ChallengeJsonWriter writer(
      [&out](std::string_view chunk) { out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); });
  writer.begin(seed, num_variables);
  for (std::uint64_t i = 0; i < num_clauses; ++i) writer.clause(clause_at(i));
  writer.finish();
}

}  // namespace

ChallengeJsonWriter::ChallengeJsonWriter(Flush flush) : flush_(std::move(flush)) {}

void ChallengeJsonWriter::begin(const Seed& seed, std::uint64_t num_variables) {
  text_ =
      fmt::format("{{\"seed\": \"{}\", \"num_variables\": {}, \"clauses\": [", format_seed_hex(seed), num_variables);
}

void ChallengeJsonWriter::clause(std::span<const std::int32_t> literals) {
  // The separator goes before each clause but the first, so no comma is left over at the end,
  // whatever the number of clauses.
  if (!first_clause_) text_ += ", ";
  first_clause_ = false;
  text_ += '[';
  bool first = true;
  for (const std::int32_t literal : literals) {
    if (!first) text_ += ", ";
    first = false;
    append_integer(text_, literal);
  }
  text_ += ']';
  // Tested between clauses, so a chunk ends after a whole clause and can exceed kFlushSize by as
  // much as the last clause added.
  if (text_.size() > kFlushSize) {
    flush_(text_);
    text_.clear();
  }
}

// Required even for a challenge without clauses: it closes the array and the object and hands over
// what is still held.
void ChallengeJsonWriter::finish() {
  text_ += "]}\n";
  flush_(text_);
  text_.clear();
}

ChallengeFile parse_challenge_json(std::string_view text) { return ChallengeReader().take(text); }

ChallengeFile read_challenge_file(const std::string& path) {
  std::string text;
  try {
    text = read_whole_input(path);
  } catch (const InputError& error) {
    const bool opening = error.stage() == InputError::Stage::open;
    throw ChallengeFormatError(input_name(path) +
                               (opening ? ": cannot open the challenge file: " : ": cannot read the challenge file: ") +
                               error.reason());
  }
  try {
    return parse_challenge_json(text);
  } catch (const ChallengeFormatError& error) {
    throw ChallengeFormatError(input_name(path) + ": " + error.what());
  }
}

void write_challenge_json(std::ostream& out, const Formula& formula, const Seed& seed) {
  write_json(out, seed, formula.num_variables, formula.num_clauses(),
             [&](std::uint64_t i) { return formula.clause(i); });
}

void write_challenge_json(std::ostream& out, const Challenge& challenge) {
  Seed seed;
  std::copy(std::begin(challenge.seed), std::end(challenge.seed), seed.begin());
  const auto* clauses = static_cast<const OwnedList*>(challenge.clauses.data);
  // The data pointer is an array of OwnedList, each pointing to a clause's 32-bit literals. The
  // spans refer to the challenge's own memory, which must stay valid during the call.
  write_json(out, seed, challenge.num_variables, challenge.clauses.length, [&](std::uint64_t i) {
    return std::span<const std::int32_t>(static_cast<const std::int32_t*>(clauses[i].data), clauses[i].length);
  });
}

std::string challenge_json_text(const Challenge& challenge) {
  std::ostringstream text;
  write_challenge_json(text, challenge);
  return text.str();
}

}  // namespace host
