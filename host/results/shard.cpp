#include "host/results/shard.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "host/model/host_error.hpp"

namespace host {
namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Shard parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto index = slash == std::string_view::npos ? std::nullopt : parse_unsigned(text.substr(0, slash));
  const auto count = slash == std::string_view::npos ? std::nullopt : parse_unsigned(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) {
    throw HostError("--shard " + std::string(text) + ": expected K/N with 0 <= K < N (shards count from 0)");
  }
  return Shard{*index, *count};
}

}  // namespace host
