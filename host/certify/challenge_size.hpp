// What building a certificate's generated challenge would cost, known from
// its declared size before anything is built: a certificate of a kilobyte
// can ask for a challenge of many gigabytes, and the check refuses it
// instead of running out of memory halfway.
#pragma once

#include <cstdint>

#include "host/formats/solution_data.hpp"

namespace host {

// The bytes the host holds for a generated challenge of this size: the
// formula (three 4-byte literals and an 8-byte start per clause), the
// challenge record laid out for the module (as much again) and a recording
// per variable, with headroom for the generator's own tables.
std::uint64_t generated_challenge_bytes(std::uint64_t num_variables, std::uint64_t num_clauses);

// A HostError when the certificate's generated challenge would need more
// than `bound` bytes (by default kDefaultMemoryLimit; --memory-limit raises it).
void check_generated_challenge_size(const SolutionData& certificate, std::uint64_t bound);

}  // namespace host
