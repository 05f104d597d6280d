#include "support/allocator.hpp"

#include <limits>

#include "support/fault.hpp"

namespace support {

std::size_t checked_bytes(std::uint64_t count, std::size_t element_size) {
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (element_size != 0 && count > kLimit / element_size) {
    RAISE_FAULT("a list of %llu elements of %zu bytes overflows the signed size type",
                static_cast<unsigned long long>(count), element_size);
  }
  return static_cast<std::size_t>(count * element_size);
}

}  // namespace support
