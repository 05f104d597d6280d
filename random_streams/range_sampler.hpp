// RangeSampler: exact uniform draws from a half-open signed 32-bit range by
// multiply-and-reject on 32-bit stream outputs.  The product x * r splits
// into a candidate (high half) and a remainder (low half); a remainder above
// the zone would bias the result and is drawn again.  The zone costs one
// 32-bit remainder, paid once at creation.
#pragma once

#include <cstdint>
#include <optional>

namespace random_streams {

class RangeSampler {
 public:
  // The sampler for [low, high); empty when low >= high (the caller reports it).
  static constexpr std::optional<RangeSampler> create(std::int32_t low, std::int32_t high) {
    if (low >= high) return std::nullopt;
    const std::uint32_t range = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    // (2^32 - r) mod r, in 32-bit arithmetic: 0u - r is 2^32 - r.
    const std::uint32_t zone = UINT32_MAX - ((0U - range) % range);
    return RangeSampler(low, range, zone);
  }

  template <class Stream>
  std::int32_t draw(Stream& stream) const {
    for (;;) {
      const std::uint64_t product = static_cast<std::uint64_t>(stream.next32()) * range_;
      if (static_cast<std::uint32_t>(product) <= zone_) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(low_) + static_cast<std::uint32_t>(product >> 32));
      }
    }
  }

  constexpr std::int32_t low() const { return low_; }
  constexpr std::uint32_t range() const { return range_; }
  constexpr std::uint32_t zone() const { return zone_; }

 private:
  constexpr RangeSampler(std::int32_t low, std::uint32_t range, std::uint32_t zone)
      : low_(low), range_(range), zone_(zone) {}

  std::int32_t low_;
  std::uint32_t range_;
  std::uint32_t zone_;
};

}  // namespace random_streams
