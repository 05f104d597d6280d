// Text from outside (file names, fields of a result line) as it may reach a
// terminal or a text table: every control byte (C0, DEL, and the C1 controls
// as UTF-8 encodes them) shown as \xNN, so that a name cannot move the cursor,
// retitle the window or overwrite the rows above it.  Other bytes, UTF-8
// letters included, stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string printable_text(std::string_view text);

// The same with line feeds kept, for a block of several lines the tool
// itself laid out.
std::string printable_lines(std::string_view text);

}  // namespace host
