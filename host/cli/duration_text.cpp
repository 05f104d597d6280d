#include "host/cli/duration_text.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/core.h>

namespace cli {

std::optional<double> parse_duration_seconds(std::string_view text) {
  // Longest suffix first, so that "ms" is not read as "m" after "5m".
  static constexpr std::array<std::pair<std::string_view, double>, 4> kUnits = {
      {{"ms", 1e-3}, {"s", 1.0}, {"m", 60.0}, {"h", 3600.0}}};
  double scale = 1.0;
  for (const auto& [suffix, seconds] : kUnits) {
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      text.remove_suffix(suffix.size());
      scale = seconds;
      break;
    }
  }
  // from_chars would also take an exponent, "inf" and "nan": only digits and
  // one point pass.
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  value *= scale;
  if (!(value > 0) || value > kMaxOptionSeconds) return std::nullopt;
  return value;
}

CLI::Option* add_duration_option(CLI::App& command, const std::string& name, std::optional<double>& seconds,
                                 const std::string& description, double at_least) {
  return command
      .add_option_function<std::string>(
          name,
          [name, &seconds, at_least](const std::string& text) {
            const auto parsed = parse_duration_seconds(text);
            if (!parsed || *parsed < at_least) {
              throw CLI::ValidationError(name, "expected a time above 0 (and at least " +
                                                   fmt::format("{:g}", at_least) +
                                                   " s): seconds (2.5) or a number with ms, s, m "
                                                   "or h (250ms, 1.5m, 2h), not '" +
                                                   text + "'");
            }
            seconds = *parsed;
          },
          description)
      ->type_name("SECONDS");
}

}  // namespace cli
