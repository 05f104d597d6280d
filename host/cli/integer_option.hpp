// Every integer option of every subcommand is read the same way: exactly one
// decimal integer, a minus sign only for a signed type, no '+', no base
// prefix (a leading zero is a decimal digit, never octal), nothing after the
// digits, and within the option's range.  Anything else is a usage error
// that names the option, the range and the text given.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

namespace cli {

// The generator's range of num_variables: 1 to 2^31 - 2.
inline constexpr std::uint64_t kMaxGeneratedVariables = (std::uint64_t{1} << 31) - 2;
// Worker processes a batch may ask for at once.
inline constexpr unsigned kMaxJobs = 1024;

// The value of `text` as a decimal integer of type T within [min, max].
template <class T>
std::optional<T> parse_decimal_integer(std::string_view text, T min = std::numeric_limits<T>::lowest(),
                                       T max = std::numeric_limits<T>::max()) {
  // from_chars takes no '+' and no prefix; it takes '-' for signed types only.
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || stop != end || value < min || value > max) return std::nullopt;
  return value;
}

// Registers `name` as an integer option read by parse_decimal_integer.  The
// text is checked, then given to CLI11 in its plain decimal form, so that
// CLI11's own conversion (which reads "010" as octal) never sees another.
template <class T>
CLI::Option* add_integer_option(CLI::App& command, const std::string& name, T& value, const std::string& description,
                                T min = std::numeric_limits<T>::lowest(), T max = std::numeric_limits<T>::max()) {
  const std::string range = fmt::format("a decimal integer from {} to {}", min, max);
  const CLI::Validator decimal(
      [min, max, range](std::string& text) {
        const auto parsed = parse_decimal_integer<T>(text, min, max);
        if (!parsed) return fmt::format("expected {}, not '{}'", range, text);
        text = fmt::format("{}", *parsed);
        return std::string();
      },
      "");
  return command.add_option(name, value, description)->transform(decimal);
}

}  // namespace cli
