// The hyperparameter map handed to a solver: absent, or a JSON object.
// Placeholder reader: accepts exactly "{}" with whitespace around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace support {

class JsonObject {};

using Hyperparameters = std::optional<JsonObject>;

// Parses the hyperparameter text; a malformed text is a fault.
JsonObject parse_hyperparameters(const std::uint8_t* text, std::size_t length);

}  // namespace support
