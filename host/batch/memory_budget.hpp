// Whether the runs a batch has at once could together need more memory than
// the machine has.  Each run's module may hold up to the memory cap, but a
// run holds about what its challenge needs: roughly 64 bytes a variable and
// 192 a clause (the module's working state, measured at 50 and 129, with the
// host's copy of the challenge in the run's process).  The likely resident
// size of a run is the smaller of the two; the warning is for jobs times the
// largest challenge's likely size above the machine's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The likely resident bytes of a run of `num_variables` and `num_clauses`
// under a cap of `cap` bytes.
std::uint64_t likely_run_bytes(std::uint64_t num_variables, std::uint64_t num_clauses, std::uint64_t cap);

// The warning to print, or nothing when `jobs` runs of `likely_bytes` each
// fit into `machine_bytes`.
std::optional<std::string> memory_warning(std::uint64_t jobs, std::uint64_t likely_bytes, std::uint64_t cap,
                                          std::uint64_t machine_bytes);

// The machine's physical memory in bytes, or nothing when unknown.
std::optional<std::uint64_t> machine_memory_bytes();

}  // namespace host
