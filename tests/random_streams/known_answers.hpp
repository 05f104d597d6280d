// Reading the public known-answer vectors of the shared vectors folder, and a
// scalar ChaCha block function (any round count) that the vectors validate
// and the buffer-rule tests then use as the independent reference.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace known_answers {

inline std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + hex);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::vector<std::uint32_t> le_words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    words.push_back(static_cast<std::uint32_t>(bytes[i]) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8) |
                    (static_cast<std::uint32_t>(bytes[i + 2]) << 16) |
                    (static_cast<std::uint32_t>(bytes[i + 3]) << 24));
  }
  return words;
}

inline std::uint64_t le_u64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes.at(i)) << (8 * i);
  return value;
}

inline std::string vectors_readme() {
  const std::string path = std::string(BRENMAR_SHARED_DIR) + "/vectors/README.md";
  std::ifstream file(path);
  if (!file) throw std::runtime_error("known-answer vectors missing: cannot open " + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One ChaCha test case of the vectors' section 1: key, IV (= stream id,
// read little-endian) and the keystream blocks with counters 0 and 1 for
// each round count listed.
struct ChaChaCase {
  std::string name;
  std::vector<std::uint8_t> key;
  std::uint64_t stream_id = 0;
  std::map<int, std::array<std::vector<std::uint32_t>, 2>> blocks_by_rounds;

  friend void PrintTo(const ChaChaCase& entry, std::ostream* out) { *out << entry.name; }
};

// A key or IV cell such as "`00`×32", "`01` then `00`×31" or "`0011...`".
inline std::vector<std::uint8_t> parse_cell(const std::string& cell) {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  while ((at = cell.find('`', at)) != std::string::npos) {
    const std::size_t close = cell.find('`', at + 1);
    const std::vector<std::uint8_t> piece = hex_bytes(cell.substr(at + 1, close - at - 1));
    std::size_t repeat = 1;
    const std::string times = "\xc3\x97";  // U+00D7 MULTIPLICATION SIGN
    if (cell.compare(close + 1, times.size(), times) == 0) {
      repeat = std::stoul(cell.substr(close + 1 + times.size()));
    }
    for (std::size_t r = 0; r < repeat; ++r) bytes.insert(bytes.end(), piece.begin(), piece.end());
    at = close + 1;
  }
  return bytes;
}

inline std::vector<ChaChaCase> chacha_cases() {
  std::map<std::string, ChaChaCase> cases;
  std::istringstream lines(vectors_readme());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| ", 0) == 0 && line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[2])) &&
        line.find('`') != std::string::npos) {
      // | n | key | IV |
      std::vector<std::string> cells;
      std::size_t start = 1;
      for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
        cells.push_back(line.substr(start, bar - start));
      }
      if (cells.size() != 3) continue;
      ChaChaCase& entry = cases["TC" + std::to_string(std::stoi(cells[0]))];
      entry.key = parse_cell(cells[1]);
      entry.stream_id = le_u64(parse_cell(cells[2]));
      continue;
    }
    if (line.rfind("TC", 0) != 0) continue;
    // "TC1 b0 <hex>" (12 rounds) or "TC1 r8  b0 <hex>"
    std::istringstream fields(line);
    std::string name;
    std::string field;
    fields >> name >> field;
    int rounds = 12;
    if (field[0] == 'r') {
      rounds = std::stoi(field.substr(1));
      fields >> field;
    }
    std::string hex;
    fields >> hex;
    cases[name].blocks_by_rounds[rounds][field == "b0" ? 0 : 1] = le_words(hex_bytes(hex));
  }
  std::vector<ChaChaCase> result;
  for (auto& [name, entry] : cases) {
    entry.name = name;
    result.push_back(entry);
  }
  if (result.size() != 8) throw std::runtime_error("expected 8 ChaCha test cases in the vectors README");
  return result;
}

// The ChaCha block function one block at a time, written from the published
// description: counter in words 12 and 13, stream id in words 14 and 15.
inline std::array<std::uint32_t, 16> reference_block(const std::uint32_t (&key)[8], std::uint64_t counter,
                                                     std::uint64_t stream_id, int rounds) {
  auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  std::array<std::uint32_t, 16> input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int k = 0; k < 8; ++k) input[4 + k] = key[k];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32);
  input[14] = static_cast<std::uint32_t>(stream_id);
  input[15] = static_cast<std::uint32_t>(stream_id >> 32);
  std::array<std::uint32_t, 16> x = input;
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
  };
  for (int r = 0; r < rounds; r += 2) {
    qr(0, 4, 8, 12);
    qr(1, 5, 9, 13);
    qr(2, 6, 10, 14);
    qr(3, 7, 11, 15);
    qr(0, 5, 10, 15);
    qr(1, 6, 11, 12);
    qr(2, 7, 8, 13);
    qr(3, 4, 9, 14);
  }
  for (int j = 0; j < 16; ++j) x[j] += input[j];
  return x;
}

}  // namespace known_answers
