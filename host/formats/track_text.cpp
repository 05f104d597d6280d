#include <fmt/core.h>

#include "host/formats/track_text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

namespace host {
namespace {

constexpr std::string_view kNumVariables = "num_variables";
constexpr std::string_view kPermille = "clauses_to_variables_permille";

[[noreturn]] void reject(std::string_view text, std::string_view defect) {
  std::string message = "invalid track '";
  message.append(text);
  message.append("': ");
  message.append(defect);
  message.append("; expected ");
  message.append(kTrackExpectedForm);
  message.append(" with the keys num_variables and clauses_to_variables_permille");
  throw TrackTextError(message);
}

// The unsigned decimal number that `digits` spells, if it is one and fits T.
template <class T>
std::optional<T> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

template <class T>
void assign_once(std::optional<T>& field, std::string_view text, std::string_view key, std::string_view value) {
  if (field) reject(text, std::string("the key ").append(key).append(" appears twice"));
  field = parse_decimal<T>(value);
  if (!field) {
    reject(text, std::string("the value of ")
                     .append(key)
                     .append(" is not an unsigned decimal number of ")
                     .append(sizeof(T) == 8 ? "64" : "32")
                     .append(" bits"));
  }
}

}  // namespace

Track parse_track_text(std::string_view text) {
  std::optional<std::uint64_t> num_variables;
  std::optional<std::uint32_t> permille;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view pair =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) reject(text, "a pair has no '='");
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (key == kNumVariables) {
      assign_once(num_variables, text, key, value);
    } else if (key == kPermille) {
      assign_once(permille, text, key, value);
    } else {
      reject(text, std::string("unknown key '").append(key).append("'"));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!num_variables) reject(text, "the key num_variables is missing");
  if (!permille) reject(text, "the key clauses_to_variables_permille is missing");
  return Track{*num_variables, *permille};
}

std::string format_track_text(const Track& track) {
  return fmt::format("{}={},{}={}", kNumVariables, track.num_variables, kPermille, track.clauses_to_variables_permille);
}

}  // namespace host
