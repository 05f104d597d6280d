// Opening what a command reads, each refusal a UsageError naming the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/runtime/module_handle.hpp"

namespace cli {

// Loads a module; a module that cannot be loaded is a UsageError.
std::unique_ptr<host::ModuleHandle> load_module(const std::string& path);

// The whole content of a file; an unreadable one is a UsageError naming `what`.
std::string read_text_file(const std::string& path, const char* what);

}  // namespace cli
