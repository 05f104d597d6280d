/*
 * Converts a seed to and from hex text. Formatting and then parsing gives back the same seed,
 * while parsing and then formatting turns uppercase digits to lowercase.
 */
#include "host/model/seed_hex.hpp"

namespace host {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Seed> parse_seed_hex(std::string_view text) {
  Seed seed{};
  // Checking the length first keeps both indexes below inside the text.
  if (text.size() != 2 * seed.size()) return std::nullopt;
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The digits 'a' and '7' give 10 << 4 | 7, which is 167 or 0xa7.
    seed[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return seed;
}

std::string format_seed_hex(const Seed& seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * seed.size());
  for (const std::uint8_t byte : seed) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace host
