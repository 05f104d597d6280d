// A byte count as a help text names it: "4 GiB" for 4294967296.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// `bytes` in the largest binary unit (B, KiB, MiB, GiB, TiB) that divides it
// exactly.
std::string binary_size_text(std::uint64_t bytes);

}  // namespace cli
