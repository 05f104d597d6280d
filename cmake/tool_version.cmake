# Writes OUTPUT, a source file that names the project version VERSION and the
# source revision of SOURCE_DIR (git describe; "unknown" outside a checkout).
# Run at every build, it rewrites the file only when the text changes, so an
# unchanged revision rebuilds nothing.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
  OUTPUT_VARIABLE revision
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE failed)
if(failed OR revision STREQUAL "")
  set(revision "unknown")
endif()
set(text "// Generated at build time by cmake/tool_version.cmake.
#include \"host/cli/tool_version.hpp\"

namespace cli {

const char* project_version() { return \"${VERSION}\"; }
const char* source_revision() { return \"${revision}\"; }

}  // namespace cli
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
