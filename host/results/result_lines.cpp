#include "host/results/result_lines.hpp"

namespace host {

WholeLines whole_lines(std::string_view content) {
  WholeLines whole;
  const std::size_t last_feed = content.rfind('\n');
  whole.end = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  for (std::size_t at = 0; at < whole.end;) {
    const std::size_t stop = content.find('\n', at);
    const std::string_view line = content.substr(at, stop - at);
    at = stop + 1;
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) whole.lines.emplace_back(line);
  }
  return whole;
}

}  // namespace host
