// The limits every run of the tool has unless its command line says
// otherwise, written once here; the options' help texts are made from them.
#pragma once

#include <cstdint>

namespace host {

// The most bytes that decompressing one input may yield (--max-decompressed-bytes).
inline constexpr std::uint64_t kDefaultDecompressedLimit = std::uint64_t{4} << 30;

// The shortest --timeout: below it, whether a run records anything before
// the limit depends on how fast the machine starts a process.
inline constexpr double kMinTimeoutSeconds = 0.01;

// The limit on the module's live bytes of every run (--memory-limit).  Fixed,
// not taken from the machine, so that a run's outcome is the same everywhere
// and whatever the number of jobs; a challenge needing more ends as
// allocation_failure instead of being killed by the kernel.
inline constexpr std::uint64_t kDefaultMemoryLimit = std::uint64_t{4} << 30;

}  // namespace host
