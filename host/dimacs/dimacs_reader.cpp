#include "host/dimacs/dimacs_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include <fmt/core.h>

#include "host/model/input_source.hpp"
#include "host/model/seed_hex.hpp"

namespace host {
namespace {

// The largest literal magnitude a signed 32-bit literal can have (|INT32_MIN|).
constexpr std::uint64_t kMaxLiteralMagnitude = std::uint64_t{1} << 31;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

class Reader {
 public:
  Reader(std::string_view text, std::string_view name, const DimacsOptions& options)
      : text_(text), name_(name), options_(options) {}

  DimacsInstance run() {
    if (const char* format = compressed_format(text_)) {
      fail(0, "the input looks compressed (" + std::string(format) + " data), not DIMACS text; decompress it first");
    }
    bool line_start = true;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        line_start = true;
        continue;
      }
      if (is_blank(c)) {
        ++pos_;
        continue;
      }
      if (line_start) {
        line_start = false;
        if (c == 'c') {
          read_comment();
          continue;
        }
        if (c == 'p') {
          read_header();
          continue;
        }
        if (c == '%') break;  // the trailer: nothing after it is part of the formula
      }
      read_literal();
    }
    const std::size_t stop = pos_ < text_.size() ? pos_ : last_byte();
    if (!header_seen_) fail(stop, "missing 'p cnf' header");
    if (clause_open_) fail(last_literal_, "the last clause is not ended by 0");
    const std::uint64_t found = instance_.formula.num_clauses();
    if (found != declared_clauses_) {
      fail(stop, fmt::format("the header declares {} clauses, the file has {}", declared_clauses_, found));
    }
    return std::move(instance_);
  }

 private:
  // The offset reported for defects found at the end of the text: its last
  // byte, so a final line feed does not count as a further line.
  std::size_t last_byte() const { return text_.empty() ? 0 : text_.size() - 1; }

  std::size_t line_end(std::size_t from) const {
    const std::size_t found = text_.find('\n', from);
    return found == std::string_view::npos ? text_.size() : found;
  }

  // The compressed format whose magic bytes the text starts with, if any.
  static const char* compressed_format(std::string_view text) {
    static constexpr struct {
      std::string_view magic;
      const char* name;
    } kFormats[] = {{"\x1f\x8b", "gzip"},
                    {"BZh", "bzip2"},
                    {{"\xfd"
                      "7zXZ\x00",
                      6},
                     "xz"},
                    {"\x28\xb5\x2f\xfd", "zstd"},
                    {"\x5d\x00\x00", "lzma"}};
    for (const auto& format : kFormats) {
      if (text.substr(0, format.magic.size()) == format.magic) return format.name;
    }
    return nullptr;
  }

  [[noreturn]] void fail(std::size_t at, const std::string& what) const {
    const std::size_t upto = std::min(at, text_.size());
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + upto, '\n'));
    throw DimacsError(fmt::format("{}:{}: parse error: {}", name_, line, what), line);
  }

  // The token starting at `at`, quoted for a message: up to the next space,
  // at most 24 bytes, unprintable bytes escaped.
  std::string token_at(std::size_t at) const {
    std::string token;
    for (std::size_t i = at; i < text_.size() && !is_space(text_[i]) && i - at < 24; ++i) {
      token += printable(text_[i]);
    }
    return "'" + token + "'";
  }

  static std::string describe_byte(char byte) { return "'" + printable(byte) + "'"; }

  static std::string printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
    return fmt::format("\\x{:02x}", byte);
  }

  void read_comment() {
    const std::size_t start = pos_;
    const std::size_t end = line_end(pos_);
    std::string_view body = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end;
    if (body.empty() || !is_blank(body.front())) return;
    body = trim_blanks(body);
    const std::size_t word_end =
        static_cast<std::size_t>(std::find_if(body.begin(), body.end(), is_blank) - body.begin());
    const std::string_view word = body.substr(0, word_end);
    const std::string_view rest = trim_blanks(body.substr(word_end));
    if (word == "seed") {
      if (instance_.seed) fail(start, "a second 'c seed' comment");
      instance_.seed = parse_seed_hex(rest);
      if (!instance_.seed) fail(start, "malformed seed comment: expected 'c seed' and 64 hex digits");
    } else if (word == "track") {
      if (instance_.track) fail(start, "a second 'c track' comment");
      instance_.track = std::string(rest);
    }
  }

  // An unsigned decimal of the header, overflow-checked; pos_ is at its first byte.
  std::uint64_t read_header_number(std::size_t header_start, const char* what) {
    const std::size_t start = pos_;
    if (pos_ == text_.size() || !is_digit(text_[pos_])) fail(header_start, kMalformedHeader);
    std::uint64_t value = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fail(start, std::string("the ") + what + " " + token_at(start) + " does not fit in 64 bits");
      }
      value = value * 10 + digit;
    }
    if (pos_ < text_.size() && !is_space(text_[pos_])) fail(header_start, kMalformedHeader);
    return value;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  void read_header() {
    const std::size_t start = pos_;
    if (header_seen_) fail(start, "a second 'p cnf' header");
    ++pos_;
    const std::size_t before_format = pos_;
    skip_blanks();
    if (pos_ == before_format || text_.substr(pos_, 3) != "cnf") fail(start, kMalformedHeader);
    pos_ += 3;
    const std::size_t before_variables = pos_;
    skip_blanks();
    if (pos_ == before_variables) fail(start, kMalformedHeader);
    num_variables_ = read_header_number(start, "variable count");
    const std::size_t before_clauses = pos_;
    skip_blanks();
    if (pos_ == before_clauses) fail(start, kMalformedHeader);
    declared_clauses_ = read_header_number(start, "clause count");
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] != '\n') fail(start, kMalformedHeader);
    header_seen_ = true;
    instance_.formula.num_variables = num_variables_;
    // Capacity from the text's size, never from the header's counts alone: a
    // header may promise far more than the file holds.  Every clause takes at
    // least two bytes ("0 "), every literal at least two.
    const std::uint64_t room = text_.size() / 2 + 1;
    instance_.formula.clause_starts.reserve(static_cast<std::size_t>(std::min(declared_clauses_, room) + 1));
    instance_.formula.literals.reserve(static_cast<std::size_t>(room));
  }

  void read_literal() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size() || !is_digit(text_[pos_])) {
      fail(start, negative ? "expected a digit after '-' in " + token_at(start)
                           : "unexpected character " + describe_byte(text_[start]));
    }
    std::uint64_t magnitude = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > kMaxLiteralMagnitude) fail(start, "the literal " + token_at(start) + " does not fit in 32 bits");
    }
    if (pos_ < text_.size() && !is_space(text_[pos_])) fail(start, "malformed number " + token_at(start));
    if (!negative && magnitude == kMaxLiteralMagnitude) {
      fail(start, "the literal " + token_at(start) + " does not fit in 32 bits");
    }
    if (!header_seen_) fail(start, "a clause before the 'p cnf' header");

    Formula& formula = instance_.formula;
    if (magnitude == 0) {
      if (negative) fail(start, "a zero after '-'");
      if (!clause_open_) start_clause(start);
      formula.clause_starts.push_back(formula.literals.size());
      clause_open_ = false;
      return;
    }
    if (!clause_open_) start_clause(start);
    if (magnitude > num_variables_ && !options_.allow_invalid_literals) {
      fail(start,
           fmt::format("the literal {} names a variable beyond the header's {}", token_at(start), num_variables_));
    }
    const std::int64_t literal =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    formula.literals.push_back(static_cast<std::int32_t>(literal));
    last_literal_ = start;
  }

  void start_clause(std::size_t at) {
    if (instance_.formula.num_clauses() == declared_clauses_) {
      fail(at, fmt::format("more clauses than the {} the header declares", declared_clauses_));
    }
    clause_open_ = true;
  }

  static constexpr const char* kMalformedHeader = "malformed header: expected 'p cnf <variables> <clauses>'";

  std::string_view text_;
  std::string_view name_;
  const DimacsOptions& options_;
  std::size_t pos_ = 0;
  bool header_seen_ = false;
  bool clause_open_ = false;
  std::size_t last_literal_ = 0;
  std::uint64_t num_variables_ = 0;
  std::uint64_t declared_clauses_ = 0;
  DimacsInstance instance_;
};

}  // namespace

DimacsInstance parse_dimacs(std::string_view text, std::string_view source_name, const DimacsOptions& options) {
  return Reader(text, source_name, options).run();
}

DimacsInstance read_dimacs_file(const std::string& path, const DimacsOptions& options) {
  std::string text;
  try {
    text = read_whole_input(path);
  } catch (const InputError& error) {
    throw DimacsError(input_name(path) + ": cannot read: " + error.reason(), 0);
  }
  try {
    return parse_dimacs(text, input_name(path), options);
  } catch (const std::bad_alloc&) {
    text = std::string();
    throw DimacsError(input_name(path) + ": not enough memory to hold its formula", 0);
  }
}

}  // namespace host
