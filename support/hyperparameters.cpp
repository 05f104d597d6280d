/*
 * Maps the reader's result to a return value or a fault. The line and column are worked out only
 * on failure, because locate() rescans the text from its start.
 */
#include "support/hyperparameters.hpp"

#include <utility>

#include "support/fault.hpp"
#include "support/json_reader.hpp"

namespace support {

JsonObject parse_hyperparameters(const std::uint8_t* text, std::size_t length) {
  JsonReadResult result = read_json_object(text, length);
  if (result.object) return std::move(*result.object);
  const TextPosition where = locate(text, result.defect.offset);
  RAISE_FAULT("malformed hyperparameters: %s at line %llu, column %llu", result.defect.description,
              static_cast<unsigned long long>(where.line), static_cast<unsigned long long>(where.column));
}

}  // namespace support
