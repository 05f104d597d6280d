// The strict JSON reader: one object, read in a single forward pass straight
// into a JsonObject, with no copy of the text and no document tree first.
//
// What it accepts:
//  - exactly one object, with only space, tab, line feed and carriage return
//    around it and between tokens;
//  - values null, true, false, numbers, strings, arrays and objects, in strict
//    syntax (no comments, no trailing commas, double-quoted strings, control
//    bytes 0x00-0x1F only escaped, the eight escapes of JSON, \u escapes that
//    form Unicode scalar values, surrogate pairs combined);
//  - numbers by the JSON grammar (no '+', no leading zeros, digits on both
//    sides of a '.'); a magnitude beyond the double range is a defect, one that
//    underflows becomes zero or a subnormal;
//  - nesting of arrays and objects up to kMaxJsonDepth levels, the outer object
//    being level 1.
// Members are inserted the moment they are read, so a key given again
// replaces the earlier value.
//
// Nesting is kept on an explicit stack in the reader's working memory, never
// on the call stack, so no input makes the reader recurse.
//
// The reader does not raise faults for defects: it returns a JsonDefect, whose
// position the caller can turn into a line and column.  The partly built
// object and the working memory are released before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/json_value.hpp"

namespace support {

inline constexpr std::size_t kMaxJsonDepth = 127;

struct JsonDefect {
  const char* description;  // a static text, e.g. "expected ':' after an object key"
  std::size_t offset;       // byte offset of the offending byte (the length at the end of the text)
};

// Where a byte offset lies in a text: line counted from 1, a line ending at
// each line feed; column counted from 1 in characters (UTF-8 continuation
// bytes do not count), so a tab is one column.
struct TextPosition {
  std::uint64_t line;
  std::uint64_t column;
};

// Computed only when a defect is reported, by rescanning from the start.
TextPosition locate(const std::uint8_t* text, std::size_t offset);

struct JsonReadResult {
  std::optional<JsonObject> object;  // present exactly when the text was accepted
  JsonDefect defect{nullptr, 0};     // set when it was not
};

JsonReadResult read_json_object(const std::uint8_t* text, std::size_t length);

}  // namespace support
