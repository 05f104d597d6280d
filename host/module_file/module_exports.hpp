// The symbols a module file exports: the defined, global or weak entries of
// its dynamic symbol table, read from the file (of any machine) with libelf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ModuleExport {
  std::string name;
  std::string kind;  // "function", "data", "thread-local data" or "other"
  std::uint64_t size;
};

// Sorted by name.  A HostError names the path when the file cannot be read
// or is not an ELF file with a dynamic symbol table.
std::vector<ModuleExport> module_exports(const std::string& path);

}  // namespace host
