#include "host/cli/option_suggestions.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace cli {
namespace {

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> nearest_options(const CLI::App& command, const std::string& given) {
  const std::string word =
      given.substr(given.find_first_not_of('-') == std::string::npos ? given.size() : given.find_first_not_of('-'));
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::size_t distance = edit_distance(word, name);
      // Near in spelling, or one name inside the other (--seed: --seeds, --base-seed).
      const bool related =
          word.size() >= 3 && (name.find(word) != std::string::npos || word.find(name) != std::string::npos);
      if (distance <= std::max<std::size_t>(2, word.size() / 4) || related) scored.emplace_back(distance, "--" + name);
    }
  }
  std::sort(scored.begin(), scored.end());
  std::vector<std::string> names;
  for (const auto& [distance, name] : scored) {
    if (names.size() < 3 && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace cli
