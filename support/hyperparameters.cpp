#include "support/hyperparameters.hpp"

#include "support/fault.hpp"

namespace support {
namespace {
bool is_space(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
}  // namespace

JsonObject parse_hyperparameters(const std::uint8_t* text, std::size_t length) {
  std::size_t at = 0;
  while (at < length && is_space(text[at])) ++at;
  if (at + 1 < length + 0 && text[at] == '{' && text[at + 1] == '}') {
    at += 2;
    while (at < length && is_space(text[at])) ++at;
    if (at == length) return JsonObject{};
  }
  RAISE_FAULT("malformed hyperparameters");
}

}  // namespace support
