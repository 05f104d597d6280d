#include "host/cli/isolate_option.hpp"

#include <fmt/core.h>

#include "host/batch/default_isolation.hpp"

namespace cli {

CLI::Option* add_isolate_option(CLI::App& command, IsolateOption& isolate) {
  isolate.name = host::isolation_name(host::kDefaultIsolation);
  return command
      .add_option("--isolate", isolate.name,
                  fmt::format("How runs are kept apart: every run in a process of its own (run), or each worker "
                              "calling the module itself, run after run, a run that ends its process costing a "
                              "fresh worker (worker); a resident-set limit needs run (default: {})",
                              host::isolation_name(host::kDefaultIsolation)))
      ->check(
          CLI::IsMember({host::isolation_name(host::Isolation::run), host::isolation_name(host::Isolation::worker)}))
      ->type_name("run|worker");
}

}  // namespace cli
