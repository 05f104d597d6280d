// GeneratedChallenge: a Challenge that owns its storage, as generate_instance
// returns it.  All lists come from the shared allocator; destroying it frees
// each clause's literals, then the array of clause records.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "brenmar/module_abi.h"
#include "support/owned_list.hpp"

namespace challenges::satisfiability {

struct GeneratedChallenge {
  support::OwnedList<support::OwnedList<std::int32_t>> clauses;
  std::array<std::uint8_t, 32> seed{};
  std::uint64_t num_variables = 0;

  // The boundary record, borrowing this challenge's lists.
  Challenge view() const {
    Challenge challenge{};
    challenge.clauses = clauses.boundary();
    std::memcpy(challenge.seed, seed.data(), seed.size());
    challenge.num_variables = num_variables;
    return challenge;
  }
};

}  // namespace challenges::satisfiability
