// The text form of a challenge seed: 64 hexadecimal digits, byte 0 first
// (two digits per byte, high nibble first).  Used by the tool's --seed option
// and by the `c seed <hex>` comment of generated DIMACS files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/model/formula.hpp"

namespace host {

// The seed that `text` spells, or nothing unless it is exactly 64 hex digits
// (either case).
std::optional<Seed> parse_seed_hex(std::string_view text);

// 64 lowercase hex digits.
std::string format_seed_hex(const Seed& seed);

}  // namespace host
