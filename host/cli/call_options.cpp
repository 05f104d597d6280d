#include "host/cli/call_options.hpp"

#include <fmt/core.h>

#include "host/cli/byte_count_text.hpp"
#include "host/cli/byte_size_text.hpp"
#include "host/cli/integer_option.hpp"
#include "host/model/exit_status.hpp"

namespace cli {

std::optional<std::string> CallOptionValues::hyperparameters_text() const {
  if (hyperparameters_option == nullptr || hyperparameters_option->count() == 0) return std::nullopt;
  return hyperparameters;
}

std::optional<std::uint64_t> CallOptionValues::memory_limit_bytes() const {
  if (memory_limit_option == nullptr || memory_limit_option->count() == 0) return host::kDefaultMemoryLimit;
  return memory_limit;
}

void add_call_options(CLI::App& command, CallOptionValues& values) {
  add_integer_option<std::int64_t>(command, "--fuel", values.fuel,
                                   "The fuel budget, stored into __fuel_remaining before every call", 0)
      ->type_name("N")
      ->capture_default_str();
  values.hyperparameters_option =
      command.add_option("--hyperparameters", values.hyperparameters, "The hyperparameter text (a JSON object)")
          ->type_name("TEXT");
  values.memory_limit_option =
      add_byte_count_option(command, "--memory-limit", values.memory_limit,
                            fmt::format("Refuse module allocations beyond this many live bytes (default: {}, {})",
                                        binary_size_text(host::kDefaultMemoryLimit), host::kDefaultMemoryLimit));
  command
      .add_option("--on-alloc-failure", values.on_alloc_failure,
                  fmt::format("What a refused allocation does: end the call's process (exit, status {}) or raise a "
                              "fault that the module contains (unwind)",
                              host::kAllocFailureExitStatus))
      ->check(CLI::IsMember({"exit", "unwind"}))
      ->capture_default_str();
}

}  // namespace cli
