// The tool's short usage, what `sat-host --help` and `sat-host help` lead with.
#pragma once

namespace cli {

extern const char* const kQuickStart;

}  // namespace cli
