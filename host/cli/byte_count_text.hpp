// Every byte option reads the same text: an integer of decimal digits, with
// no unit or with one of K, M, G, T (powers of 1000) or Ki, Mi, Gi, Ti
// (powers of 1024) right after it: 100M is 100000000, 4Gi is 4294967296.
// Units are case-sensitive and take no B; a value beyond 2^64 - 1 is
// refused, never wrapped.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace cli {

// The bytes `text` gives, when it is a byte count as above.
std::optional<std::uint64_t> parse_byte_count(std::string_view text);

// Registers `name` as a byte option read by parse_byte_count, within [min,
// max]; the count reaches CLI11 as plain decimal digits.  Anything else is a
// usage error naming the option, the forms it takes and the text.
CLI::Option* add_byte_count_option(CLI::App& command, const std::string& name, std::uint64_t& bytes,
                                   const std::string& description, std::uint64_t min = 0,
                                   std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace cli
