// sat-host help: the tool's short usage, then the module's own help text
// through its help export, named as such; sat-host module-help: that text
// alone, exactly as the module prints it.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/quick_start.hpp"
#include "host/model/exit_status.hpp"
#include "host/runtime/module_call.hpp"

namespace {

void print_module_help(const std::string& module_path) {
  const auto module = cli::load_module(module_path);
  // help is metered like every export; give it the same budget as a call.
  std::atomic_ref<std::int64_t>(*module->counters().fuel_remaining).store(host::kDefaultFuelBudget);
  std::fflush(stdout);
  module->help()();
  std::fflush(stdout);
}

}  // namespace

cli::Command register_help_command(CLI::App& app) {
  auto module_path = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("help", "Print the tool's short usage and the module's own help text (its help export)");
  cli::add_module_option(*command, *module_path);
  return {command, [module_path] {
            const auto module = cli::load_module(*module_path);  // a bad module is refused before anything is printed
            fmt::print("{}\n\nThe module's own help text (its help export, {}):\n", cli::kQuickStart, *module_path);
            print_module_help(*module_path);
            return host::kSuccessStatus;
          }};
}

cli::Command register_module_help_command(CLI::App& app) {
  auto only_module_path = std::make_shared<std::string>();
  CLI::App* module_command =
      app.add_subcommand("module-help", "Print only the module's own help text, as its help export prints it");
  cli::add_module_option(*module_command, *only_module_path);
  return {module_command, [only_module_path] {
            print_module_help(*only_module_path);
            return host::kSuccessStatus;
          }};
}
