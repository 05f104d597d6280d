// sat-host: loads the brenmar solver module and drives it.
#include <CLI/CLI.hpp>
#include <array>
#include <string_view>
#include <vector>

#include "host/cli/commands.hpp"
#include "host/cli/quick_start.hpp"
#include "host/cli/run_tool.hpp"
#include "host/cli/tool_version.hpp"

namespace {

using Registration = cli::Command (*)(CLI::App&);

// In the order the tool's help lists them.
constexpr std::array<Registration, 11> kRegistrations = {
    register_solve_command,    register_help_command,   register_module_help_command, register_demo_command,
    register_bench_command,    register_report_command, register_compare_command,     register_verify_command,
    register_generate_command, register_replay_command, register_module_info_command};

bool has_subcommand(CLI::App& app, std::string_view name) {
  return !app.get_subcommands([name](const CLI::App* command) { return command->get_name() == name; }).empty();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{cli::kQuickStart};
  app.name("sat-host");
  app.require_subcommand(1);
  app.set_version_flag("--version", "sat-host " + cli::tool_version());
  // Setting up every subcommand's options costs more than a short solve
  // itself, so registration stops at the subcommand the command line names.
  // When it names none (--help, --version, a stray word), all are there for
  // the listing and the error message.
  const char* named = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  std::vector<cli::Command> commands;
  for (const Registration add : kRegistrations) {
    commands.push_back(add(app));
    if (named != nullptr && has_subcommand(app, named)) break;
  }
  return cli::run_tool(app, commands, argc, argv);
}
