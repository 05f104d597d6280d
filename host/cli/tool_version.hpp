// What build of sat-host this is: the project's version and the source
// revision it was built from (git describe, "-dirty" with uncommitted
// changes), written into a generated source at every build.
#pragma once

#include <string>

namespace cli {

const char* project_version();
const char* source_revision();

// "<version> (<revision>)": what --version prints after the tool's name and
// what every result line gives as tool_version.
inline std::string tool_version() { return std::string(project_version()) + " (" + source_revision() + ")"; }

}  // namespace cli
