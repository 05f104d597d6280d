// sat-host: loads the brenmar solver module and drives it.
#include <CLI/CLI.hpp>

#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/tool_version.hpp"

int main(int argc, char** argv) {
  CLI::App app{cli::kQuickStart};
  app.name("sat-host");
  app.require_subcommand(1);
  app.set_version_flag("--version", "sat-host " + cli::tool_version());
  register_solve_command(app);
  register_help_command(app);
  register_demo_command(app);
  register_bench_command(app);
  register_report_command(app);
  register_verify_command(app);
  register_generate_command(app);
  register_replay_command(app);
  return cli::run_tool(app, argc, argv);
}
