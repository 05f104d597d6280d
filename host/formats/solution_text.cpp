#include "host/formats/solution_text.hpp"

#include <zlib.h>

#include <array>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/core.h>

#include "host/model/input_source.hpp"
#include "host/model/whole_file.hpp"

namespace host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The largest serialization the reader inflates: a varint and 2^31 bits, far
// beyond any instance the generator can make, and a stop for a text that
// would inflate without end.
constexpr std::size_t kMaxSerializedBytes = 10 + (std::size_t{1} << 28);

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

std::string describe_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("the character '") + c + "'";
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("the byte 0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void fail_step(const char* step, const std::string& detail) {
  throw SolutionFormatError(std::string("malformed Solution text: not ") + step + ": " + detail + "; " +
                            kSolutionExpectedForm);
}

}  // namespace

std::vector<std::uint8_t> serialize_solution(std::span<const std::uint8_t> variables) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = variables.size();
  do {
    const std::uint8_t group = count & 0x7f;
    count >>= 7;
    bytes.push_back(count != 0 ? group | 0x80 : group);
  } while (count != 0);
  const std::size_t start = bytes.size();
  bytes.resize(start + (variables.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i] > 1) {
      throw HostError(fmt::format("variable {} has the value {}, not 0 or 1", i + 1, unsigned{variables[i]}));
    }
    bytes[start + i / 8] |= static_cast<std::uint8_t>(variables[i] << (i % 8));
  }
  return bytes;
}

std::vector<std::uint8_t> deserialize_solution(std::span<const std::uint8_t> bytes) {
  std::uint64_t count = 0;
  std::size_t position = 0;
  for (int shift = 0;; shift += 7) {
    if (position == bytes.size()) throw SolutionFormatError("the variable count is cut short");
    const std::uint8_t byte = bytes[position++];
    const std::uint64_t group = byte & 0x7f;
    if (shift == 63 ? group > 1 : shift > 63) throw SolutionFormatError("the variable count exceeds 64 bits");
    count |= group << shift;
    if ((byte & 0x80) == 0) {
      if (group == 0 && position > 1) throw SolutionFormatError("the variable count has a superfluous zero group");
      break;
    }
  }
  const std::size_t packed = bytes.size() - position;
  const std::uint64_t needed = count / 8 + (count % 8 != 0);
  if (needed != packed) {
    throw SolutionFormatError(
        fmt::format("the variable count {} needs {} bytes of bits, but {} follow", count, needed, packed));
  }
  std::vector<std::uint8_t> variables(count);
  for (std::size_t i = 0; i < count; ++i) variables[i] = (bytes[position + i / 8] >> (i % 8)) & 1;
  if (count % 8 != 0 && (bytes.back() >> (count % 8)) != 0) {
    throw SolutionFormatError("bits beyond the last variable are set");
  }
  return variables;
}

// One compressor for the process, reset for each solution: a batch's worker
// encodes every recording of every run, and setting up a compressor (a
// quarter of a megabyte, zeroed) cost more than compressing a solution.  A
// reset compressor is a fresh one (the bytes are compress2's at the same level).
class SolutionCompressor {
 public:
  SolutionCompressor() {
    if (deflateInit(&stream_, Z_BEST_COMPRESSION) != Z_OK) throw HostError("zlib could not start compressing");
  }
  ~SolutionCompressor() { deflateEnd(&stream_); }
  SolutionCompressor(const SolutionCompressor&) = delete;
  SolutionCompressor& operator=(const SolutionCompressor&) = delete;

  std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(bytes.size())));
    const bool fits = bytes.size() <= UINT_MAX && out.size() <= UINT_MAX;
    if (!fits || deflateReset(&stream_) != Z_OK) throw HostError("zlib could not compress the solution");
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(bytes.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw HostError("zlib could not compress the solution");
    out.resize(stream_.total_out);
    return out;
  }

 private:
  std::mutex mutex_;
  z_stream stream_{};
};

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes) {
  static SolutionCompressor compressor;
  return compressor.compress(bytes);
}

std::vector<std::uint8_t> zlib_decompress(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw HostError("zlib could not start inflating");
  std::vector<std::uint8_t> out;
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  int status = Z_OK;
  std::string problem;
  while (status == Z_OK) {
    if (out.size() >= max_bytes) {
      problem = fmt::format("it inflates beyond {} bytes", max_bytes);
      break;
    }
    const std::size_t used = out.size();
    out.resize(std::min(max_bytes, std::max<std::size_t>(256, 2 * used)));
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(out.size() - used);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) problem = "the compressed stream is cut short";
  }
  if (problem.empty() && status != Z_STREAM_END) {
    problem = stream.msg != nullptr ? stream.msg : fmt::format("zlib reports error {}", status);
  }
  if (problem.empty() && stream.avail_in != 0) problem = "bytes follow the end of the compressed stream";
  inflateEnd(&stream);
  if (!problem.empty()) throw SolutionFormatError(problem);
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t word = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(word >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest != 0) {
    const std::uint32_t word = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[(word >> 18) & 63];
    text += kAlphabet[(word >> 12) & 63];
    text += rest == 2 ? kAlphabet[(word >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  static constexpr std::array<std::int8_t, 256> kTable = decoding_table();
  if (text.size() % 4 != 0) {
    throw SolutionFormatError(fmt::format("its length {} is not a multiple of 4", text.size()));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t word = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      const std::int8_t value = j >= 4 - padding ? 0 : kTable[static_cast<unsigned char>(c)];
      if (value < 0) {
        throw SolutionFormatError(fmt::format("{} at offset {} {}", describe_character(c), i + j,
                                              c == '=' ? "is padding before the end" : "is outside the alphabet"));
      }
      word = word << 6 | static_cast<std::uint32_t>(value);
    }
    // The bits that the padding leaves over must be zero, so each byte
    // sequence has exactly one text.
    if ((padding == 1 && (word & 0xff) != 0) || (padding == 2 && (word & 0xffff) != 0)) {
      throw SolutionFormatError("the last group carries bits beyond its padding");
    }
    bytes.push_back(static_cast<std::uint8_t>(word >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(word));
  }
  return bytes;
}

std::string encode_solution_text(std::span<const std::uint8_t> variables) {
  return base64_encode(zlib_compress(serialize_solution(variables)));
}

std::vector<std::uint8_t> decode_solution_text(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) fail_step("base64-encoded", "the text is empty");
  std::vector<std::uint8_t> compressed;
  try {
    compressed = base64_decode(text);
  } catch (const SolutionFormatError& error) {
    fail_step("base64-encoded", error.what());
  }
  std::vector<std::uint8_t> serialized;
  try {
    serialized = zlib_decompress(compressed, kMaxSerializedBytes);
  } catch (const SolutionFormatError& error) {
    fail_step("zlib-compressed", error.what());
  }
  try {
    return deserialize_solution(serialized);
  } catch (const SolutionFormatError& error) {
    fail_step("a binary-serialized Solution", error.what());
  }
}

void write_solution_file(const std::string& path, std::span<const std::uint8_t> variables) {
  WholeFile(path).commit(encode_solution_text(variables) + '\n');
}

std::vector<std::uint8_t> read_solution_file(const std::string& path) {
  std::string text;
  try {
    text = read_whole_input(path);
  } catch (const InputError& error) {
    const bool opening = error.stage() == InputError::Stage::open;
    throw HostError(input_name(path) +
                    (opening ? ": cannot open the solution file: " : ": cannot read the solution file: ") +
                    error.reason());
  }
  try {
    return decode_solution_text(text);
  } catch (const SolutionFormatError& error) {
    throw SolutionFormatError(input_name(path) + ": " + error.what());
  }
}

}  // namespace host
