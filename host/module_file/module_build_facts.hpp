// The build facts a module's build writes beside it (MODULE.json: compiler
// and LLVM versions, flags, the digest of the module's sources, the Debian
// packages of the toolchain), for rebuilding the module a result names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ModuleBuildFacts {
  std::string path;
  // Each fact as "key", "text", in the file's order; a table of names and
  // versions (the packages) gives one entry "key name" per name.
  std::vector<std::pair<std::string, std::string>> facts;
};

// The side file of the module at `module_path`: that path with ".json"
// appended.
std::string build_facts_path(const std::string& module_path);

// Nothing when there is no side file.  A HostError naming the side file when
// it is not a regular file, cannot be read, is too large or is not a JSON
// object of texts, numbers, nulls and tables of texts.
std::optional<ModuleBuildFacts> read_module_build_facts(const std::string& module_path);

}  // namespace host
