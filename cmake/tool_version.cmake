# Writes OUTPUT, a source file that names the project version VERSION and the
# source revision of SOURCE_DIR: `git describe` in a git checkout ("-dirty"
# with uncommitted changes); in a tree made by `git archive`, the revision
# the archive wrote into cmake/source_revision.txt (export-subst, see
# .gitattributes), in the same form; "unknown" elsewhere.
# Run at every build, it rewrites the file only when the text changes, so an
# unchanged revision rebuilds nothing.
set(revision "")
# Only a checkout whose top is SOURCE_DIR: an unpacked archive inside some
# other repository must not take that repository's revision.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
  OUTPUT_VARIABLE top
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE not_a_checkout)
if(NOT not_a_checkout)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  file(REAL_PATH "${top}" top_real)
  if(source_real STREQUAL top_real)
    execute_process(
      COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
      OUTPUT_VARIABLE revision
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE failed)
    if(failed)
      set(revision "")
    endif()
  endif()
endif()
if(revision STREQUAL "" AND EXISTS "${SOURCE_DIR}/cmake/source_revision.txt")
  # "<describe> <full hash>" from the archive; the describe part is empty
  # where no tag is reachable, and `git describe --always` then gives the
  # hash shortened to 12 digits.
  file(STRINGS "${SOURCE_DIR}/cmake/source_revision.txt" archived LIMIT_COUNT 1 LIMIT_INPUT 200)
  if(archived MATCHES "^([-.A-Za-z0-9_]*) ([0-9a-f]+)$")
    set(described "${CMAKE_MATCH_1}")
    string(SUBSTRING "${CMAKE_MATCH_2}" 0 12 revision)
    if(NOT described STREQUAL "")
      set(revision "${described}")
    endif()
  endif()
endif()
if(revision STREQUAL "")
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
