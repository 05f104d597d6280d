// sat-host help: the tool's short usage, then the module's own help text
// through its help export, named as such; sat-host module-help: that text
// alone, exactly as the module prints it.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"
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

void register_help_command(CLI::App& app) {
  auto module_path = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("help", "Print the tool's short usage and the module's own help text (its help export)");
  cli::add_module_option(*command, *module_path);
  command->callback([module_path] {
    const auto module = cli::load_module(*module_path);  // a bad module is refused before anything is printed
    std::printf("%s\n\nThe module's own help text (its help export, %s):\n", cli::kQuickStart, module_path->c_str());
    print_module_help(*module_path);
  });

  auto only_module_path = std::make_shared<std::string>();
  CLI::App* module_command =
      app.add_subcommand("module-help", "Print only the module's own help text, as its help export prints it");
  cli::add_module_option(*module_command, *only_module_path);
  module_command->callback([only_module_path] { print_module_help(*only_module_path); });
}
