// Every time option reads the same text: a bare decimal number of seconds
// (2.5), or a number with one unit right after it, ms, s, m or h (250ms,
// 1.5m, 2h).  Digits and at most one decimal point only: no sign, no
// exponent, no "inf" or "nan", no space before the unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace cli {

// The longest time an option takes: about 31 years, far beyond any run, and
// small enough that adding it to a clock cannot overflow.
inline constexpr double kMaxOptionSeconds = 1e9;

// The seconds `text` gives, when it is a time as above, above 0 and at most
// kMaxOptionSeconds.
std::optional<double> parse_duration_seconds(std::string_view text);

// Registers `name` as a time option read by parse_duration_seconds; anything
// else is a usage error naming the option, the forms it takes and the text.
// With `at_least` above 0, a shorter time is refused too.
CLI::Option* add_duration_option(CLI::App& command, const std::string& name, std::optional<double>& seconds,
                                 const std::string& description, double at_least = 0);

}  // namespace cli
