// The limits of a run's process beside --timeout, shared by solve and
// bench: --cpu-limit (user + system time), --rss-limit (resident memory)
// and --limit-scope (whether the limits count the module call alone or the
// whole run from reading its challenge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/runtime/module_call.hpp"

namespace cli {

struct LimitOptionValues {
  std::optional<double> cpu_limit;
  std::uint64_t rss_limit = 0;
  std::string scope = "call";

  CLI::Option* rss_limit_option = nullptr;
  // The options that need a run's own process, for --in-process to exclude.
  std::vector<CLI::Option*> process_options;

  // Puts the limits and the scope into `call`.
  void apply(host::CallOptions& call) const;
};

void add_limit_options(CLI::App& command, LimitOptionValues& values);

}  // namespace cli
