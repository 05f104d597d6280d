#include "support/json_reader.hpp"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

namespace support {

namespace {

bool is_space(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

int hex_digit(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Picks 1 to 4 bytes by range; the lead byte takes the top bits and each later byte six more.
// U+20AC, for example, gives E2 82 AC. Surrogates and values above U+10FFFF are not checked here
// because read_string() never passes them.
void append_utf8(OwnedList<char>& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// An exponent this large already puts any mantissa far outside the double
// range; further digits only saturate it.
constexpr std::int64_t kExponentSaturation = 1'000'000'000;

// One level of nesting: the array or object being filled, and for an object
// the key of the member whose value is being read.
struct Frame {
  JsonValue container;
  // Filled before the member's value is read and moved out by attach(); it stays empty in an
  // array's frame.
  OwnedList<char> key;
};

// What the next token must be.
enum class Expect {
  first_key_or_close,    // just after '{'
  key,                   // after ',' in an object
  colon,                 // after a key
  first_value_or_close,  // just after '['
  value,                 // after ':' or after ',' in an array
  comma_or_close,        // after a value
};

// Good for one text only, as at_, stack_ and defect_ are not reset. The text is borrowed, so it
// must outlive the reader.
class Reader {
 public:
  Reader(const std::uint8_t* text, std::size_t length) : text_(text), length_(length) {}

  // The result is assigned when the outer object closes, which is before the check for trailing
  // text. After a false return it may therefore hold an object that the caller must ignore.
  bool read(JsonObject& result);
  JsonDefect defect() const { return defect_; }

 private:
  // Sets the one defect slot; the reader stops at the first defect.
  bool fail(const char* description, std::size_t offset) {
    defect_ = JsonDefect{description, offset};
    return false;
  }

  void skip_space() {
    while (at_ < length_ && is_space(text_[at_])) ++at_;
  }

  bool open(JsonValue container);
  bool close(JsonObject& result, bool& finished);
  void attach(JsonValue value);
  bool read_value(JsonValue& out);
  bool read_literal(JsonValue& out);
  bool read_string(OwnedList<char>& out);
  // Reports only true or false and leaves the defect slot to the caller, which knows which escape
  // to blame.
  bool read_hex4(std::size_t at, std::uint32_t& value) const;
  bool read_number(JsonValue& out);

  const std::uint8_t* text_;
  std::size_t length_;
  std::size_t at_ = 0;
  JsonDefect defect_{nullptr, 0};
  // The innermost open container is last. The list is non-empty from the first push in read()
  // until the outer object closes.
  OwnedList<Frame> stack_;
};

bool Reader::read(JsonObject& result) {
  skip_space();
  if (at_ == length_) return fail("the text is empty or holds only whitespace", at_);
  if (text_[at_] != '{') return fail("expected '{': the text must be one object", at_);
  ++at_;
  // The outer object takes a frame like any other, so it counts towards the nesting limit.
  stack_.push_back(Frame{JsonValue::object(JsonObject()), OwnedList<char>()});
  Expect expect = Expect::first_key_or_close;
  bool finished = false;
  while (!finished) {
    skip_space();
    const bool at_end = at_ == length_;
    // The 0 only stands in for a byte at the end, where text_[at_] must not be read; at_end is
    // what tells the end from a real zero byte.
    const std::uint8_t byte = at_end ? 0 : text_[at_];
    switch (expect) {
      case Expect::first_key_or_close:
        if (!at_end && byte == '}') {
          if (!close(result, finished)) return false;
          expect = Expect::comma_or_close;
          break;
        }
        if (at_end || byte != '"') return fail("expected a string key or '}'", at_);
        if (!read_string(stack_[stack_.size() - 1].key)) return false;
        expect = Expect::colon;
        break;
      case Expect::key:
        // A '}' is not accepted in this state, so a trailing comma as in {"a":1,} is a defect.
        if (at_end || byte != '"') return fail("expected a string key after ','", at_);
        // read_string() appends without clearing, so the key must be empty here; attach() has
        // moved the previous one out.
        if (!read_string(stack_[stack_.size() - 1].key)) return false;
        expect = Expect::colon;
        break;
      case Expect::colon:
        if (at_end || byte != ':') return fail("expected ':' after an object key", at_);
        ++at_;
        expect = Expect::value;
        break;
      case Expect::first_value_or_close:
        // Only a fresh '[' may be followed directly by ']'. After a comma the state is value, so
        // [1,] fails in read_value().
        if (!at_end && byte == ']') {
          if (!close(result, finished)) return false;
          expect = Expect::comma_or_close;
          break;
        }
        [[fallthrough]];
      case Expect::value:
        if (at_end) return fail("expected a value", at_);
        if (byte == '{') {
          if (!open(JsonValue::object(JsonObject()))) return false;
          expect = Expect::first_key_or_close;
        } else if (byte == '[') {
          if (!open(JsonValue::array(OwnedList<JsonValue>()))) return false;
          expect = Expect::first_value_or_close;
        } else {
          JsonValue scalar;
          if (!read_value(scalar)) return false;
          attach(std::move(scalar));
          expect = Expect::comma_or_close;
        }
        break;
      case Expect::comma_or_close: {
        // Looked up on every pass, because a close may have changed the innermost container from
        // an array to an object or back.
        const bool in_object = stack_[stack_.size() - 1].container.is_object();
        if (!at_end && byte == ',') {
          ++at_;
          expect = in_object ? Expect::key : Expect::value;
        } else if (!at_end && byte == (in_object ? '}' : ']')) {
          // The state stays comma_or_close, since the closed container is now a finished value of
          // its parent.
          if (!close(result, finished)) return false;
        } else {
          return fail(
              in_object ? "expected ',' or '}' after an object member" : "expected ',' or ']' after an array element",
              at_);
        }
        break;
      }
    }
  }
  skip_space();
  if (at_ != length_) return fail("unexpected text after the object", at_);
  return true;
}

// Opens a nested array or object at the current '[' or '{'.
bool Reader::open(JsonValue container) {
  // Checked before at_ moves, so the defect points at the bracket that goes too deep.
  if (stack_.size() == kMaxJsonDepth) return fail("nesting deeper than 127 levels", at_);
  ++at_;
  stack_.push_back(Frame{std::move(container), OwnedList<char>()});
  return true;
}

// Closes the innermost container at the current ']' or '}' and hands it to its
// parent; closing the outer object finishes the read.
bool Reader::close(JsonObject& result, bool& finished) {
  ++at_;
  // The frame must leave the stack first: attach() adds to the last frame, which now has to be the
  // parent.
  Frame frame = stack_.pop_back();
  if (stack_.empty()) {
    result = std::move(frame.container.mutable_object());
    finished = true;
  } else {
    attach(std::move(frame.container));
  }
  return true;
}

// Adds a finished value to the innermost container: an array element, or the
// member whose key is waiting in the frame.
void Reader::attach(JsonValue value) {
  Frame& top = stack_[stack_.size() - 1];
  if (top.container.is_array()) {
    top.container.mutable_array().push_back(std::move(value));
  } else {
    top.container.mutable_object().insert_or_assign(std::move(top.key), std::move(value));
  }
}

// A string, number or literal starting at the current byte.
bool Reader::read_value(JsonValue& out) {
  const std::uint8_t byte = text_[at_];
  if (byte == '"') {
    OwnedList<char> bytes;
    if (!read_string(bytes)) return false;
    out = JsonValue::text(std::move(bytes));
    return true;
  }
  if (byte == '-' || is_digit(byte)) return read_number(out);
  if (byte == 't' || byte == 'f' || byte == 'n') return read_literal(out);
  return fail("expected a value", at_);
}

bool Reader::read_literal(JsonValue& out) {
  struct Literal {
    const char* word;
    std::size_t length;
  };
  static constexpr Literal kTrue{"true", 4}, kFalse{"false", 5}, kNull{"null", 4};
  const std::uint8_t byte = text_[at_];
  const Literal& literal = byte == 't' ? kTrue : byte == 'f' ? kFalse : kNull;
  // The length test comes first so that memcmp stays inside the text. Bytes after the word are not
  // examined: in {"a":truex} the word is accepted and the x fails as a missing ',' or '}'.
  if (length_ - at_ < literal.length || std::memcmp(text_ + at_, literal.word, literal.length) != 0) {
    return fail("invalid literal: the only bare words are true, false and null", at_);
  }
  at_ += literal.length;
  out = byte == 'n' ? JsonValue() : JsonValue::boolean(byte == 't');
  return true;
}

bool Reader::read_hex4(std::size_t at, std::uint32_t& value) const {
  // Needs at <= length_, or the unsigned subtraction would wrap; both calls in read_string()
  // ensure it.
  if (length_ - at < 4) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_digit(text_[at + i]);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// A string at the current '"', decoded into `out`; the reader moves past the
// closing quote.
bool Reader::read_string(OwnedList<char>& out) {
  const std::size_t opening = at_;
  std::size_t at = at_ + 1;
  for (;;) {
    if (at == length_) return fail("string not closed before the end of the text", opening);
    const std::uint8_t byte = text_[at];
    if (byte == '"') break;
    if (byte < 0x20) return fail("unescaped control byte in a string", at);
    if (byte != '\\') {
      out.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    if (at + 1 == length_) return fail("string not closed before the end of the text", opening);
    char plain = 0;
    switch (text_[at + 1]) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail("invalid escape in a string", at);
    }
    if (text_[at + 1] != 'u') {
      out.push_back(plain);
      at += 2;
      continue;
    }
    std::uint32_t code_point = 0;
    if (!read_hex4(at + 2, code_point)) return fail("expected four hexadecimal digits after \\u", at);
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return fail("low surrogate escape without a high surrogate before it", at);
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      std::uint32_t low = 0;
      const bool paired = length_ - at >= 12 && text_[at + 6] == '\\' && text_[at + 7] == 'u' &&
                          read_hex4(at + 8, low) && low >= 0xDC00 && low <= 0xDFFF;
      if (!paired) return fail("high surrogate escape not followed by an escaped low surrogate", at);
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      at += 12;
    } else {
      at += 6;
    }
    append_utf8(out, code_point);
  }
  at_ = at + 1;
  return true;
}

// A number at the current '-' or digit.  The grammar is checked first, as a
// small state machine over the bytes; only an accepted token is converted.
bool Reader::read_number(JsonValue& out) {
  const std::size_t start = at_;
  std::size_t at = at_;
  const bool negative = text_[at] == '-';
  if (negative) ++at;

  const std::size_t integer_start = at;
  // Without a minus sign read_value() has already seen a digit, so this can fail only after '-'.
  if (at == length_ || !is_digit(text_[at])) return fail("expected a digit after '-'", at);
  if (text_[at] == '0') {
    ++at;
    if (at < length_ && is_digit(text_[at])) return fail("leading zero in a number", integer_start);
  } else {
    while (at < length_ && is_digit(text_[at])) ++at;
  }
  const std::size_t integer_end = at;

  bool integral = true;
  // Without a '.' this range stays empty, and the scan for a non-zero digit further down skips it.
  std::size_t fraction_start = at;
  std::size_t fraction_end = at;
  if (at < length_ && text_[at] == '.') {
    integral = false;
    ++at;
    if (at == length_ || !is_digit(text_[at])) return fail("expected a digit after '.' in a number", at);
    fraction_start = at;
    while (at < length_ && is_digit(text_[at])) ++at;
    fraction_end = at;
  }

  std::int64_t exponent = 0;
  if (at < length_ && (text_[at] == 'e' || text_[at] == 'E')) {
    integral = false;
    ++at;
    bool exponent_negative = false;
    if (at < length_ && (text_[at] == '+' || text_[at] == '-')) {
      exponent_negative = text_[at] == '-';
      ++at;
    }
    if (at == length_ || !is_digit(text_[at])) return fail("expected a digit in the exponent of a number", at);
    while (at < length_ && is_digit(text_[at])) {
      // Later digits are consumed but no longer added, so the exponent stays below 10^10 and a
      // long run of digits cannot overflow it.
      if (exponent < kExponentSaturation) exponent = exponent * 10 + (text_[at] - '0');
      ++at;
    }
    if (exponent_negative) exponent = -exponent;
  }
  // The syntax is settled here; defects found during conversion use start as their offset.
  at_ = at;

  if (integral) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (std::size_t i = integer_start; i < integer_end; ++i) {
      const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests magnitude * 10 + digit > UINT64_MAX without computing it. For 18446744073709551615
      // the last step compares 1844674407370955161 with the same number and fits; with a final 6
      // the bound drops by one and it does not.
      if (magnitude > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    // Non-negative integers become u64 however small they are, and i64 is used only below zero: 5
    // is u64, -5 is i64.
    if (fits && !negative) {
      out = JsonValue::u64(magnitude);
      return true;
    }
    if (fits && magnitude != 0 && magnitude <= kMinMagnitude) {
      // 2^63 has no positive int64_t counterpart to negate, so INT64_MIN is given directly.
      out = JsonValue::i64(magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
      return true;
    }
    // -0 and integers beyond 64 bits are doubles.
  }

  double value = 0;
  const char* first = reinterpret_cast<const char*>(text_ + start);
  const char* last = reinterpret_cast<const char*>(text_ + at);
  // from_chars ignores the locale, but it would also take words such as inf and may stop early;
  // hence the grammar check before it and the comparison with last after it.
  const std::from_chars_result converted = std::from_chars(first, last, value, std::chars_format::general);
  if (converted.ec == std::errc::result_out_of_range) {
    // Out of range is reported both for overflow and for underflow.  The
    // decimal place of the first non-zero digit tells them apart: overflow
    // needs it far above zero, underflow far below.
    std::int64_t place = 0;
    bool found = false;
    for (std::size_t i = integer_start; i < integer_end && !found; ++i) {
      if (text_[i] != '0') {
        place = static_cast<std::int64_t>(integer_end - i) - 1;
        found = true;
      }
    }
    for (std::size_t i = fraction_start; i < fraction_end && !found; ++i) {
      if (text_[i] != '0') {
        place = -static_cast<std::int64_t>(i - fraction_start) - 1;
        found = true;
      }
    }
    // For 1e400 the place is 0 and the sum 400, so it is an overflow. For 0.001e-400 the place is
    // -3 and the sum -403, so it becomes a zero that keeps its sign.
    if (found && place + exponent > 0) return fail("number too large for a double", start);
    value = negative ? -0.0 : 0.0;
  } else if (converted.ec != std::errc() || converted.ptr != last) {
    return fail("number that the conversion does not read", start);
  }
  out = JsonValue::f64(value);
  return true;
}

}  // namespace

// Both numbers start at 1, and the offset may equal the text's length. UTF-8 continuation bytes do
// not advance the column, so it counts characters: after a line break, a space and "é" in quotes,
// the next byte is at column 5.
TextPosition locate(const std::uint8_t* text, std::size_t offset) {
  TextPosition position{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((text[i] & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return position;
}

JsonReadResult read_json_object(const std::uint8_t* text, std::size_t length) {
  JsonReadResult result;
  JsonObject object;
  bool accepted = false;
  {
    // The reader and its stack, with whatever it had half built, are gone
    // before the result is handed back.
    Reader reader(text, length);
    accepted = reader.read(object);
    if (!accepted) result.defect = reader.defect();
  }
  // Filled only on acceptance, because a text with trailing characters has already set object by
  // the time it is refused.
  if (accepted) result.object.emplace(std::move(object));
  return result;
}

}  // namespace support
