// sat-host help: the module's own help text, through its help export.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"
#include "host/runtime/module_call.hpp"

void register_help_command(CLI::App& app) {
  auto module_path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("help", "Print the module's help text (its help export)");
  cli::add_module_option(*command, *module_path);
  command->callback([module_path] {
    const auto module = cli::load_module(*module_path);
    // help is metered like every export; give it the same budget as a call.
    std::atomic_ref<std::int64_t>(*module->counters().fuel_remaining).store(host::kDefaultFuelBudget);
    std::fflush(stdout);
    module->help()();
    std::fflush(stdout);
  });
}
