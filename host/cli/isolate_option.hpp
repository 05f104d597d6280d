// --isolate run|worker of the commands that run batches (bench, demo,
// replay): how the batch keeps its runs apart (host/batch/isolation.hpp).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "host/batch/isolation.hpp"

namespace cli {

struct IsolateOption {
  std::string name;  // as given, or the default's
  host::Isolation chosen() const { return host::parse_isolation(name); }
};

// Registers --isolate on `command`; any name but run and worker is a usage
// error naming the option.
CLI::Option* add_isolate_option(CLI::App& command, IsolateOption& isolate);

}  // namespace cli
