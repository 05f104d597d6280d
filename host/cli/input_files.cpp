#include "host/cli/input_files.hpp"

#include <fmt/core.h>

#include "host/cli/usage_error.hpp"
#include "host/model/input_source.hpp"

namespace cli {

std::unique_ptr<host::ModuleHandle> load_module(const std::string& path) {
  try {
    return std::make_unique<host::ModuleHandle>(path);
  } catch (const host::HostError& error) {
    throw UsageError(fmt::format("sat-host: {}", error.what()));
  }
}

std::string read_text_file(const std::string& path, const char* what) {
  try {
    return host::read_whole_input(path);
  } catch (const host::InputError& error) {
    throw UsageError(
        fmt::format("sat-host: cannot read the {} file {}: {}", what, host::input_name(path), error.reason()));
  }
}

}  // namespace cli
