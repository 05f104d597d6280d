// The solution text: one Solution as a single line of ASCII, built in three
// steps and read back by undoing them in reverse order.
//
//  1. Binary serialization: the number of variables n as an unsigned LEB128
//     varint (7 bits a byte, low group first, high bit set on every byte but
//     the last, no superfluous zero groups), then ceil(n / 8) bytes holding
//     one bit per variable: variable i + 1 is bit i % 8 (least significant
//     first) of byte i / 8, 1 = true.  The unused high bits of the last byte
//     are zero.
//  2. Compression: zlib's format (RFC 1950, deflate inside), at the best
//     compression level.
//  3. Text: base64 with the standard alphabet (A-Z a-z 0-9 + /) and '='
//     padding (RFC 4648, section 4), without line breaks.
//
// The file holds that text and a line feed; whitespace around the text is
// ignored when reading, nothing else is.  Decoding is strict, so every
// Solution has exactly one text: a defect at any step is a
// SolutionFormatError naming the step and the expected form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/host_error.hpp"

namespace host {

// The description of the form that every decoding error carries.
inline constexpr char kSolutionExpectedForm[] =
    "expected a Solution, binary-serialized (a varint variable count, then one bit per variable), "
    "then zlib-compressed, then base64-encoded";

class SolutionFormatError : public HostError {
 public:
  using HostError::HostError;
};

// `variables` holds one byte, 0 or 1, per variable; any other byte value is a
// HostError (it would not survive the packing).
std::string encode_solution_text(std::span<const std::uint8_t> variables);
std::vector<std::uint8_t> decode_solution_text(std::string_view text);

// Written whole or not at all (host/model/whole_file.hpp).
void write_solution_file(const std::string& path, std::span<const std::uint8_t> variables);
// Errors start with the file's path.
std::vector<std::uint8_t> read_solution_file(const std::string& path);

// The three steps one by one, for tools and tests that look inside a text.
std::vector<std::uint8_t> serialize_solution(std::span<const std::uint8_t> variables);
std::vector<std::uint8_t> deserialize_solution(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> zlib_decompress(std::span<const std::uint8_t> bytes, std::size_t max_bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace host
