// The lines a result file holds.  A writer that is cut off (a full disk, a
// killed process) can leave a last line without its line feed; only the lines
// before it are whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct WholeLines {
  std::vector<std::string> lines;  // the non-blank whole lines, without their line feeds
  std::size_t end = 0;             // the length of the content up to its last line feed
};

WholeLines whole_lines(std::string_view content);

}  // namespace host
