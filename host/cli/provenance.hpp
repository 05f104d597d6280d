// How a result came to be: the keys that solve --json and every result line
// of a batch carry, so that any line, and any merge of shards, names the tool,
// the module, the machine, the time and the command that made it.
//
//   tool_version   the tool's version and source revision (tool_version.hpp),
//   module_sha256  the SHA-256 of the module file,
//   host           the machine's host name,
//   cpu_model, kernel_release, memory_total_bytes
//                  the machine (machine_facts.hpp),
//   started_at     when the command started, UTC, as 2026-12-25T09:10:11Z,
//   command_line   the command's arguments, each quoted for a POSIX shell
//                  where it needs it, joined by spaces.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cli {

// Keeps the arguments and the start time; run_tool calls it first.
void remember_invocation(int argc, char** argv);

// The keys above for a run of `module_path`; a UsageError when the module
// cannot be read.
nlohmann::ordered_json provenance_keys(const std::string& module_path);

// The SHA-256 of the module file, as module_sha256 gives it; a UsageError
// when it cannot be read.
std::string module_digest(const std::string& module_path);

// The keys above with the module's digest already taken.
nlohmann::ordered_json provenance_keys_with_digest(const std::string& module_sha256);

// The same without module_sha256, for a batch, which digests its module
// itself once it has loaded it.
nlohmann::ordered_json provenance_keys();

// One argument as a POSIX shell reads it back: as it is when it holds only
// safe characters, else in single quotes.
std::string shell_quoted(const std::string& argument);

}  // namespace cli
