// The hyperparameter map handed to a solver: absent when the host gave no
// text, otherwise the JSON object the text holds (see json_reader.hpp for
// what is accepted).  The solver reads it through the JsonObject API: find()
// by key, iteration in byte order of the keys, typed access on each value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/json_value.hpp"

namespace support {

using Hyperparameters = std::optional<JsonObject>;

// Reads the hyperparameter text into its map.  A malformed text is a fault
// whose message carries the reader's description of the defect with its line
// and column, e.g. "malformed hyperparameters: expected ':' after an object
// key at line 3, column 7"; nothing the reader allocated outlives it.
JsonObject parse_hyperparameters(const std::uint8_t* text, std::size_t length);

}  // namespace support
