#include "host/cli/input_files.hpp"

#include <filesystem>
#include <system_error>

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

void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& inputs, const char* option) {
  for (const std::string& input : inputs) {
    std::error_code error;
    if (input.empty() || !std::filesystem::equivalent(output, input, error)) continue;
    throw UsageError(fmt::format("sat-host: {} {} is the input file {}; it is never written over, choose another name",
                                 option, output, input));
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
