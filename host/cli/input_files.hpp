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

// A UsageError when the file `output` would be written over is one of
// `inputs` (the same file by another name included); `option` names the
// output's option in the message.  Empty names are skipped.
void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& inputs, const char* option);

}  // namespace cli
