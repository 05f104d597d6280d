// Fuzzes the hyperparameter reader and checks, on every input:
//  - accept or reject agrees with an independent check of the same rules (a
//    plain recursive descent, bounded by the depth limit, that converts
//    numbers with strtod instead of from_chars);
//  - an accepted map is well formed: keys strictly increasing byte by byte,
//    find() returns each member's own value, nesting within the limit;
//  - writing the map back as JSON and reading that again gives the same map
//    (escapes, surrogate pairs and number classes survive);
//  - a rejected text's defect lies inside the text and has a description;
//  - nothing stays live in the allocator ledger after the read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_contract.hpp"
#include "host/runtime/host_allocator.hpp"
#include "support/json_reader.hpp"
#include "support/json_value.hpp"

namespace {

using fuzz::violated;

// ---- the independent check ----

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  // The outermost value must be an object, which counts as depth 1, with nothing but white space
  // around it. Empty text fails because peek() is false at the end.
  bool accepts() {
    skip_space();
    if (!peek('{') || !object(1)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  // False at the end of the text, so callers can test for a character without checking the bounds
  // first.
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // strchr also matches the NUL that ends its list, so a zero byte in the text has to be excluded
  // by hand or it would pass as white space.
  void skip_space() {
    while (at_ < text_.size() && std::strchr(" \t\n\r", text_[at_]) != nullptr && text_[at_] != '\0') ++at_;
  }

  // Entered with at_ on the brace. After a comma the loop demands another key, so {"a":1,} fails.
  // Keys are not compared: {"a":1,"a":2} is accepted here, so the reader must accept it too, while
  // check_object() tolerates no repeated key in the resulting map.
  bool object(int depth) {
    ++at_;
    skip_space();
    if (eat('}')) return true;
    for (;;) {
      skip_space();
      if (!peek('"') || !string()) return false;
      skip_space();
      // The member gets the object's own depth; value() adds one only when it opens another
      // container.
      if (!eat(':') || !value(depth)) return false;
      skip_space();
      if (eat(',')) continue;
      return eat('}');
    }
  }

  bool array(int depth) {
    ++at_;
    skip_space();
    if (eat(']')) return true;
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  // A value inside a container at `depth`.
  bool value(int depth) {
    skip_space();
    if (at_ == text_.size()) return false;
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      // Tested before descending, which bounds the recursion: with the outermost object at 1, 127
      // nested containers pass and a 128th is refused.
      if (depth + 1 > 127) return false;
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (const std::string_view word : {"true", "false", "null"}) {
      // Only a prefix is compared. In nullx the word matches, and the x then fails in the caller,
      // which expects a comma or a closing bracket.
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  // Reads four hex digits of either case, 00e9 giving 233. After a failure at_ may stand among the
  // digits, which does not matter because a false result ends the whole check.
  bool hex4(std::uint32_t& value) {
    if (text_.size() - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const char* digits = "0123456789abcdef";
      const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
      // Without the test for zero, strchr would find the terminator of digits and a zero byte
      // would count as a digit worth 16.
      const char* found = lower == '\0' ? nullptr : std::strchr(digits, lower);
      if (found == nullptr) return false;
      value = value * 16 + static_cast<std::uint32_t>(found - digits);
    }
    return true;
  }

  // Entered on the opening quote. Bytes from 0x80 up pass without a UTF-8 check, so the reader has
  // to accept them as well.
  bool string() {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == text_.size()) return false;
      const char escape = text_[at_++];
      if (escape != '\0' && std::strchr("\"\\/bfnrt", escape) != nullptr) continue;
      if (escape != 'u') return false;
      std::uint32_t unit = 0;
      if (!hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint32_t low = 0;
        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
    return false;
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    const std::size_t start = at_;
    eat('-');
    if (eat('0')) {
      // A leading zero must stand alone, so 01 fails while 0, -0 and 0.1 pass.
      if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek('e') || peek('E')) {
      ++at_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    const std::string token(text_.substr(start, at_ - start));
    // The grammar is settled by now, so strtod only decides the range: 1e999 becomes infinite and
    // is refused, 1e-999 does not and is accepted. The copy provides the terminating NUL that
    // strtod needs.
    return !std::isinf(std::strtod(token.c_str(), nullptr));
  }

  std::string_view text_;
  // The next unread byte. It never passes text_.size(), which the unsigned subtraction in hex4()
  // relies on.
  std::size_t at_ = 0;
};

// ---- the map written back as JSON ----

void write(const support::JsonValue& value, std::string& out);

void write_text(std::string_view bytes, std::string& out) {
  out += '"';
  for (const char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void write_object(const support::JsonObject& object, std::string& out) {
  out += '{';
  bool first = true;
  for (const support::JsonMember& member : object) {
    if (!first) out += ',';
    first = false;
    write_text(member.key(), out);
    out += ':';
    write(member.value, out);
  }
  out += '}';
}

void write(const support::JsonValue& value, std::string& out) {
  char number[40];
  switch (value.kind()) {
    case support::JsonKind::null:
      out += "null";
      break;
    case support::JsonKind::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case support::JsonKind::u64:
      std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value.as_u64()));
      out += number;
      break;
    case support::JsonKind::i64:
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.as_i64()));
      out += number;
      break;
    case support::JsonKind::f64:
      std::snprintf(number, sizeof number, "%.17g", value.as_double());
      out += number;
      // Keep it a double when read again: "100" would be an integer.
      if (std::strpbrk(number, ".e") == nullptr) out += ".0";
      break;
    case support::JsonKind::text:
      write_text(value.as_text(), out);
      break;
    case support::JsonKind::array: {
      out += '[';
      bool first = true;
      for (const support::JsonValue& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      break;
    }
    case support::JsonKind::object:
      write_object(value.as_object(), out);
      break;
  }
}

// ---- structure of an accepted map ----

void check_object(const support::JsonObject& object, int depth);

// The depth is that of the container holding the value, counted as in Checker::value(), so both
// draw the limit at the same place.
void check_value(const support::JsonValue& value, int depth) {
  if (value.is_array()) {
    if (depth + 1 > 127) violated("an array deeper than the limit");
    for (const support::JsonValue& element : value.as_array()) check_value(element, depth + 1);
  } else if (value.is_object()) {
    if (depth + 1 > 127) violated("an object deeper than the limit");
    check_object(value.as_object(), depth + 1);
  } else if (value.is_double() && !std::isfinite(value.as_double())) {
    violated("a number that is not finite");
  }
}

void check_object(const support::JsonObject& object, int depth) {
  const support::JsonMember* previous = nullptr;
  for (const support::JsonMember& member : object) {
    if (previous != nullptr && !(previous->key() < member.key())) violated("keys not strictly increasing");
    // Addresses are compared, so an equal value that belongs to another member does not pass.
    if (object.find(member.key()) != &member.value) violated("find() does not return the member's value");
    check_value(member.value, depth);
    previous = &member;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Compared as a difference, so blocks that were live before this input are not blamed on it.
  const std::uint64_t live_before = host::ledger_snapshot().live_blocks;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // Both read results live in this inner block and are destroyed before the second snapshot;
    // otherwise the blocks they hold would count as left live.
    const support::JsonReadResult result = support::read_json_object(data, size);
    const bool accepted = result.object.has_value();
    if (accepted != Checker(text).accepts()) {
      violated(accepted ? "the reader accepted what the check rejects" : "the reader rejected what the check accepts");
    }
    if (accepted) {
      check_object(*result.object, 1);
      std::string written;
      write_object(*result.object, written);
      const support::JsonReadResult again =
          support::read_json_object(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
      if (!again.object) violated("the written map is not read back");
      std::string rewritten;
      write_object(*again.object, rewritten);
      // Both texts come from the same writer, so comparing them compares the maps without needing
      // an equality on the values.
      if (rewritten != written) violated("the map read back differs");
    } else {
      if (result.defect.description == nullptr) violated("a defect without a description");
      // An offset equal to size is allowed: it marks a text that ends too early.
      if (result.defect.offset > size) violated("a defect beyond the end of the text");
      const support::TextPosition position = support::locate(data, result.defect.offset);
      if (position.line == 0 || position.column == 0) violated("a defect at line or column 0");
    }
  }
  const host::LedgerSnapshot after = host::ledger_snapshot();
  if (after.live_blocks != live_before) violated("blocks left live after a read");
  if (after.violations != 0) violated("a release or reallocation that matched no block");
  return 0;
}
