// The solver's coin, drawn from its ChaCha12Stream: whether the walk step
// takes a random literal of the clause instead of one of least break count.
#pragma once

#include <cstdint>

#include "random_streams/chacha12_stream.hpp"

namespace algorithms::satisfiability::brenmar {

// One 64-bit value; true when its top bit is clear.
inline bool fair_coin(random_streams::ChaCha12Stream& stream) { return stream.next64() < (std::uint64_t{1} << 63); }

}  // namespace algorithms::satisfiability::brenmar
