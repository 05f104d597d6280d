#include "host/cli/byte_count_text.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>

#include "host/cli/integer_option.hpp"

namespace cli {

std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
  // Two-letter units first, so that "Ki" is not read as a count ending in "K" and "i".
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> kUnits = {{
      {"Ki", std::uint64_t{1} << 10},
      {"Mi", std::uint64_t{1} << 20},
      {"Gi", std::uint64_t{1} << 30},
      {"Ti", std::uint64_t{1} << 40},
      {"K", 1'000},
      {"M", 1'000'000},
      {"G", 1'000'000'000},
      {"T", 1'000'000'000'000},
  }};
  std::uint64_t scale = 1;
  for (const auto& [suffix, bytes] : kUnits) {
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      text.remove_suffix(suffix.size());
      scale = bytes;
      break;
    }
  }
  const auto count = parse_decimal_integer<std::uint64_t>(text);
  std::uint64_t bytes = 0;
  if (!count || __builtin_mul_overflow(*count, scale, &bytes)) return std::nullopt;
  return bytes;
}

CLI::Option* add_byte_count_option(CLI::App& command, const std::string& name, std::uint64_t& bytes,
                                   const std::string& description, std::uint64_t min, std::uint64_t max) {
  const std::string range = fmt::format(
      "a decimal integer from {} to {}, with or without a unit K, M, G, T (10^3) or Ki, Mi, Gi, Ti (2^10), e.g. "
      "100M or 4Gi",
      min, max);
  const CLI::Validator count(
      [min, max, range](std::string& text) {
        const auto parsed = parse_byte_count(text);
        if (!parsed || *parsed < min || *parsed > max) return fmt::format("expected {}, not '{}'", range, text);
        text = fmt::format("{}", *parsed);
        return std::string();
      },
      "");
  return command.add_option(name, bytes, description)->transform(count)->type_name("BYTES");
}

}  // namespace cli
