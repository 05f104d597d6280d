// The options of a module call that solve and bench share: --fuel,
// --hyperparameters, --memory-limit and --on-alloc-failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host/model/default_limits.hpp"
#include "host/model/run_result.hpp"

namespace cli {

struct CallOptionValues {
  std::int64_t fuel = host::kDefaultFuelBudget;
  std::string hyperparameters;
  std::uint64_t memory_limit = 0;
  std::string on_alloc_failure = "exit";

  CLI::Option* hyperparameters_option = nullptr;
  CLI::Option* memory_limit_option = nullptr;

  // --hyperparameters when given.
  std::optional<std::string> hyperparameters_text() const;
  // --memory-limit when given, else the default cap (kDefaultMemoryLimit).
  std::optional<std::uint64_t> memory_limit_bytes() const;
  bool unwind_on_alloc_failure() const { return on_alloc_failure == "unwind"; }
};

// Registers the shared call options on `command`, filling `values`: --fuel
// from 0 to 2^63 - 1 as integer_option.hpp reads every count, --memory-limit
// from 0 to 2^64 - 1 as byte_count_text.hpp reads every byte option.
void add_call_options(CLI::App& command, CallOptionValues& values);

}  // namespace cli
