/*
 * The cold path of checked_bytes(); it reports both factors, since their product exceeds the
 * limit.
 */
#include "support/allocator.hpp"

#include "support/fault.hpp"

namespace support {

void fault_size_overflow(std::uint64_t count, std::size_t element_size) {
  RAISE_FAULT("a list of %llu elements of %zu bytes overflows the signed size type",
              static_cast<unsigned long long>(count), element_size);
}

}  // namespace support
