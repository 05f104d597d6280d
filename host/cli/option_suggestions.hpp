// Suggestions for a misspelt option: the known options nearest to it.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace cli {

// The options of `command` nearest to the misspelt `given` ("--seed" in
// bench: --seeds, --base-seed), nearest first, at most three.
std::vector<std::string> nearest_options(const CLI::App& command, const std::string& given);

}  // namespace cli
