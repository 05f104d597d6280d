// A shard of a batch: challenge i of the batch belongs to shard K of N when
// i mod N = K.  Planning takes a shard's share of the challenges; reading
// checks that a result line's shard is well formed.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

// "K/N" with 0 <= K < N; a HostError otherwise.
Shard parse_shard(std::string_view text);

}  // namespace host
