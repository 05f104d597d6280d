#include "host/dimacs/dimacs_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "host/model/seed_hex.hpp"

namespace host {
namespace {

// The largest literal magnitude a signed 32-bit literal can have (|INT32_MIN|).
constexpr std::uint64_t kMaxLiteralMagnitude = std::uint64_t{1} << 31;
// How much of the input is held at once: the text is read in chunks of this
// size, so that comments and blank lines cost no memory however long.
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
// The longest token a message quotes.
constexpr std::size_t kTokenShown = 24;
// The longest magic number of a compressed format.
constexpr std::size_t kMagicBytes = 6;
// The hex digits of a seed comment.
constexpr std::size_t kSeedDigits = 64;

// Carriage return counts as a blank, so files with CRLF line ends read like those with plain line
// feeds.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the same text, so it lives no longer than that text.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A text already in memory, handed out as an input.
class TextInput final : public InputSource {
 public:
  TextInput(std::string_view text, std::string_view name) : InputSource(std::string(name)), text_(text) {}
  std::size_t read(std::span<char> buffer) override {
    const std::size_t count = std::min(buffer.size(), text_.size());
    std::memcpy(buffer.data(), text_.data(), count);
    text_.remove_prefix(count);
    return count;
  }
  std::optional<std::uint64_t> size_hint() const override { return text_.size(); }

 private:
  std::string_view text_;
};

// Parses the input as it arrives.  Only a chunk of the text is held; the line
// of a defect is the count of line feeds read before it, kept as the reader
// goes.  A token a message quotes is kept whole in the chunk from its start
// (or copied out before the chunk moves on).
class Reader {
 public:
  Reader(InputSource& input, const DimacsOptions& options)
      : input_(input), name_(input.name()), options_(options), buffer_(new char[kChunkBytes]) {}

  DimacsInstance run() {
    try {
      parse();
    } catch (const InputError&) {
      throw;
    } catch (...) {
      // A defect of the input itself (over the cap, corrupt data) is what
      // the input is refused for, wherever its text goes wrong.
      drain();
      throw;
    }
    drain();
    return std::move(instance_);
  }

 private:
  void parse() {
    ensure(kMagicBytes);
    if (const char* format = compressed_format(std::string_view(buffer_.get() + pos_, end_ - pos_))) {
      fail(1, "the input looks compressed (" + std::string(format) + " data), not DIMACS text; decompress it first");
    }
    bool line_start = true;
    bool trailer = false;
    while (more()) {
      if (header_seen_ && end_ - pos_ > kFastRoom) {
        read_clauses_in_chunk(line_start);
        if (!more()) break;
      }
      const char c = buffer_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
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
        if (c == '%') {  // the trailer: nothing after it is part of the formula
          trailer = true;
          break;
        }
      }
      read_literal();
    }
    const std::size_t stop = trailer ? line_ : last_byte_line();
    if (!header_seen_) fail(stop, "missing 'p cnf' header");
    if (clause_open_) fail(last_literal_line_, "the last clause is not ended by 0");
    const std::uint64_t found = instance_.formula.num_clauses();
    if (found != declared_clauses_) {
      fail(stop, fmt::format("the header declares {} clauses, the file has {}", declared_clauses_, found));
    }
  }

  // Whether a byte is there to look at, reading the next chunk if need be.
  bool more() { return pos_ < end_ || ensure(1); }
  char current() const { return buffer_[pos_]; }

  // Makes at least `count` bytes (at most kChunkBytes) ready from pos_, or
  // all that are left; returns whether at least one is.
  bool ensure(std::size_t count) {
    if (end_ - pos_ >= count || at_end_) return pos_ < end_;
    if (token_start_ != kNoToken) {
      token_ = quote(token_start_);
      token_start_ = kNoToken;
    }
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < count && !at_end_) {
      const std::size_t got = input_.read(std::span<char>(buffer_.get() + end_, kChunkBytes - end_));
      if (got == 0) {
        at_end_ = true;
      } else {
        end_ += got;
        last_byte_ = buffer_[end_ - 1];
        any_byte_ = true;
      }
    }
    return pos_ < end_;
  }

  // Reads what is left, so that a defect of the input is found as when it
  // was read whole.
  void drain() {
    while (!at_end_) {
      pos_ = end_ = 0;
      token_start_ = kNoToken;
      ensure(1);
    }
  }

  // The line reported for defects found at the end of the text: that of its
  // last byte, so a final line feed does not count as a further line.
  std::size_t last_byte_line() const { return any_byte_ && last_byte_ == '\n' ? line_ - 1 : line_; }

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

  [[noreturn]] void fail(std::size_t line, const std::string& what) const {
    throw DimacsError(fmt::format("{}:{}: parse error: {}", name_, line, what), line);
  }

  // A token starts at pos_: enough of it is made ready to quote it.
  void begin_token() {
    ensure(kTokenShown + 1);
    token_start_ = pos_;
  }
  void end_token() { token_start_ = kNoToken; }

  // The token, quoted for a message: up to the next space, at most
  // kTokenShown bytes, unprintable bytes escaped.
  std::string token_text() const { return token_start_ != kNoToken ? quote(token_start_) : token_; }

  std::string quote(std::size_t at) const {
    std::string token;
    for (std::size_t i = at; i < end_ && !is_space(buffer_[i]) && i - at < kTokenShown; ++i) {
      token += printable(buffer_[i]);
    }
    return "'" + token + "'";
  }

  static std::string describe_byte(char byte) { return "'" + printable(byte) + "'"; }

  static std::string printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
    return fmt::format("\\x{:02x}", byte);
  }

  // Moves pos_ to the line feed that ends the line, or to the end.
  void skip_line() {
    while (more()) {
      const void* found = std::memchr(buffer_.get() + pos_, '\n', end_ - pos_);
      if (found != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
        return;
      }
      pos_ = end_;
    }
  }

  void skip_blanks() {
    while (more() && is_blank(current())) ++pos_;
  }

  // Appends the rest of the line to `text`, at most `limit` bytes; returns
  // whether a byte other than a blank came beyond them.
  bool take_line(std::string& text, std::size_t limit) {
    bool beyond = false;
    while (more() && current() != '\n') {
      if (text.size() < limit) {
        text += current();
      } else if (!is_blank(current())) {
        beyond = true;
        skip_line();
        break;
      }
      ++pos_;
    }
    return beyond;
  }

  void read_comment() {
    const std::size_t start = line_;
    ++pos_;  // the 'c'
    if (!more() || !is_blank(current())) {
      skip_line();
      return;
    }
    skip_blanks();
    // The first word; only two words carry data, so a longer one is skipped.
    std::string word;
    while (more() && !is_space(current()) && word.size() <= 5) {
      word += current();
      ++pos_;
    }
    if (more() && !is_space(current())) word.clear();
    if (word == "seed") {
      if (instance_.seed) fail(start, "a second 'c seed' comment");
      skip_blanks();
      std::string rest;
      const bool beyond = take_line(rest, kSeedDigits);
      if (!beyond) instance_.seed = parse_seed_hex(trim_blanks(rest));
      if (!instance_.seed) fail(start, "malformed seed comment: expected 'c seed' and 64 hex digits");
    } else if (word == "track") {
      if (instance_.track) fail(start, "a second 'c track' comment");
      skip_blanks();
      std::string rest;
      take_line(rest, std::numeric_limits<std::size_t>::max());
      instance_.track = std::string(trim_blanks(rest));
    } else {
      skip_line();
    }
  }

  // Reads blanks, line feeds and the literals of clauses straight from the
  // chunk, up to its last kFastRoom bytes: most of a file's bytes, without a
  // check of the chunk's end at every byte.  It stops at the first byte that
  // is anything else (a comment, a header, the trailer) or at a literal it
  // would not take as it stands, which the byte-wise path then reads from its
  // start and accepts or rejects with its message.
  void read_clauses_in_chunk(bool& line_start) {
    const char* const base = buffer_.get();
    const char* const stop = base + end_ - kFastRoom;
    const char* at = base + pos_;
    Formula& formula = instance_.formula;
    while (at < stop) {
      const char c = *at;
      if (c == ' ') {
        ++at;
        continue;
      }
      if (c == '\n') {
        ++line_;
        line_start = true;
        ++at;
        continue;
      }
      if (is_blank(c)) {
        ++at;
        continue;
      }
      const bool negative = c == '-';
      const char* const digits = at + (negative ? 1 : 0);
      const char* end = digits;
      std::uint64_t magnitude = 0;
      // At most kFastDigits digits: the end stays inside the chunk (stop is
      // kFastRoom bytes before its end) and the magnitude cannot overflow.
      while (is_digit(*end) && end - digits < kFastDigits) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*end - '0');
        ++end;
      }
      if (end == digits || end - digits == kFastDigits || !is_space(*end)) break;
      if (magnitude > kMaxLiteralMagnitude || (magnitude == kMaxLiteralMagnitude && !negative)) break;
      if (!clause_open_ && formula.num_clauses() == declared_clauses_) break;
      if (magnitude == 0) {
        if (negative) break;
        formula.clause_starts.push_back(formula.literals.size());
        clause_open_ = false;
      } else {
        if (magnitude > num_variables_ && !options_.allow_invalid_literals) break;
        const std::int64_t literal =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        formula.literals.push_back(static_cast<std::int32_t>(literal));
        clause_open_ = true;
        last_literal_line_ = line_;
      }
      line_start = false;
      at = end;
    }
    pos_ = static_cast<std::size_t>(at - base);
  }

  // An unsigned decimal of the header, overflow-checked; pos_ is at its first byte.
  std::uint64_t read_header_number(std::size_t header_line, const char* what) {
    begin_token();
    if (!more() || !is_digit(current())) fail(header_line, kMalformedHeader);
    std::uint64_t value = 0;
    for (; more() && is_digit(current()); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(current() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fail(line_, std::string("the ") + what + " " + token_text() + " does not fit in 64 bits");
      }
      value = value * 10 + digit;
    }
    if (more() && !is_space(current())) fail(header_line, kMalformedHeader);
    end_token();
    return value;
  }

  // Skips at least one blank; a header without one is malformed.
  void require_blanks(std::size_t header_line) {
    if (!more() || !is_blank(current())) fail(header_line, kMalformedHeader);
    skip_blanks();
  }

  void read_header() {
    const std::size_t start = line_;
    if (header_seen_) fail(start, "a second 'p cnf' header");
    ++pos_;
    require_blanks(start);
    ensure(3);
    if (end_ - pos_ < 3 || std::memcmp(buffer_.get() + pos_, "cnf", 3) != 0) fail(start, kMalformedHeader);
    pos_ += 3;
    require_blanks(start);
    num_variables_ = read_header_number(start, "variable count");
    require_blanks(start);
    declared_clauses_ = read_header_number(start, "clause count");
    skip_blanks();
    if (more() && current() != '\n') fail(start, kMalformedHeader);
    header_seen_ = true;
    instance_.formula.num_variables = num_variables_;
    // Capacity from the header's clause count, but never beyond what the
    // input's size allows (a header may promise far more than the file
    // holds: every clause takes at least two bytes, "0 ") nor beyond a few
    // chunks' worth when the size is unknown; three literals a clause, the
    // most common shape, and the arrays grow from there.
    const std::uint64_t room = input_.size_hint() ? *input_.size_hint() / 2 + 1 : std::uint64_t{1} << 18;
    const std::uint64_t clauses = std::min(declared_clauses_, room);
    instance_.formula.clause_starts.reserve(static_cast<std::size_t>(clauses + 1));
    instance_.formula.literals.reserve(static_cast<std::size_t>(std::min(clauses * 3, room)));
  }

  void read_literal() {
    begin_token();
    const std::size_t start = line_;
    const char first = current();
    const bool negative = first == '-';
    if (negative) ++pos_;
    if (!more() || !is_digit(current())) {
      fail(start,
           negative ? "expected a digit after '-' in " + token_text() : "unexpected character " + describe_byte(first));
    }
    std::uint64_t magnitude = 0;
    for (; more() && is_digit(current()); ++pos_) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(current() - '0');
      if (magnitude > kMaxLiteralMagnitude) fail(start, "the literal " + token_text() + " does not fit in 32 bits");
    }
    if (more() && !is_space(current())) fail(start, "malformed number " + token_text());
    if (!negative && magnitude == kMaxLiteralMagnitude) {
      fail(start, "the literal " + token_text() + " does not fit in 32 bits");
    }
    if (!header_seen_) fail(start, "a clause before the 'p cnf' header");

    Formula& formula = instance_.formula;
    if (magnitude == 0) {
      if (negative) fail(start, "a zero after '-'");
      if (!clause_open_) start_clause(start);
      formula.clause_starts.push_back(formula.literals.size());
      clause_open_ = false;
      end_token();
      return;
    }
    if (!clause_open_) start_clause(start);
    if (magnitude > num_variables_ && !options_.allow_invalid_literals) {
      fail(start, fmt::format("the literal {} names a variable beyond the header's {}", token_text(), num_variables_));
    }
    const std::int64_t literal =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    formula.literals.push_back(static_cast<std::int32_t>(literal));
    last_literal_line_ = start;
    end_token();
  }

  void start_clause(std::size_t line) {
    if (instance_.formula.num_clauses() == declared_clauses_) {
      fail(line, fmt::format("more clauses than the {} the header declares", declared_clauses_));
    }
    clause_open_ = true;
  }

  static constexpr const char* kMalformedHeader = "malformed header: expected 'p cnf <variables> <clauses>'";
  static constexpr std::size_t kNoToken = std::numeric_limits<std::size_t>::max();
  // The in-chunk loop takes literals of fewer digits than this (a signed
  // 32-bit literal has at most 10 without leading zeros), and stops this many
  // bytes before the chunk's end: a sign, the digits and the byte after them
  // are always inside it.
  static constexpr std::ptrdiff_t kFastDigits = 11;
  static constexpr std::size_t kFastRoom = 16;

  InputSource& input_;
  std::string name_;
  const DimacsOptions& options_;
  std::unique_ptr<char[]> buffer_;  // kChunkBytes, left uninitialised
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool any_byte_ = false;
  char last_byte_ = 0;
  std::size_t line_ = 1;  // 1 + the line feeds before pos_
  std::size_t token_start_ = kNoToken;
  std::string token_;  // the quoted token once its start has left the chunk
  bool header_seen_ = false;
  bool clause_open_ = false;
  std::size_t last_literal_line_ = 0;
  std::uint64_t num_variables_ = 0;
  std::uint64_t declared_clauses_ = 0;
  DimacsInstance instance_;
};

}  // namespace

DimacsInstance read_dimacs(InputSource& input, const DimacsOptions& options) { return Reader(input, options).run(); }

DimacsInstance parse_dimacs(std::string_view text, std::string_view source_name, const DimacsOptions& options) {
  TextInput input(text, source_name);
  return read_dimacs(input, options);
}

DimacsInstance read_dimacs_file(const std::string& path, const DimacsOptions& options) {
  std::unique_ptr<InputSource> input;
  try {
    input = open_input(path);
  } catch (const InputError& error) {
    throw DimacsError(input_name(path) + ": cannot read: " + error.reason(), 0);
  }
  try {
    return read_dimacs(*input, options);
  } catch (const InputError& error) {
    throw DimacsError(input_name(path) + ": cannot read: " + error.reason(), 0);
  } catch (const std::bad_alloc&) {
    throw DimacsError(input_name(path) + ": not enough memory to hold its formula", 0);
  }
}

}  // namespace host
