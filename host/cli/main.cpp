// sat-host: loads the brenmar solver module and drives it.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/cli/commands.hpp"
#include "host/cli/process_start.hpp"
#include "host/cli/quick_start.hpp"
#include "host/cli/run_tool.hpp"
#include "host/cli/tool_version.hpp"
#include "host/model/exit_status.hpp"

namespace {

using Registration = cli::Command (*)(CLI::App&);

struct NamedRegistration {
  std::string_view name;
  Registration add;
};

// In the order the tool's help lists them.
constexpr std::array<NamedRegistration, 12> kRegistrations = {{{"solve", register_solve_command},
                                                               {"help", register_help_command},
                                                               {"module-help", register_module_help_command},
                                                               {"demo", register_demo_command},
                                                               {"bench", register_bench_command},
                                                               {"report", register_report_command},
                                                               {"compare", register_compare_command},
                                                               {"verify", register_verify_command},
                                                               {"generate", register_generate_command},
                                                               {"replay", register_replay_command},
                                                               {"pack", register_pack_command},
                                                               {"module-info", register_module_info_command}}};

const NamedRegistration* registration_named(std::string_view name) {
  for (const NamedRegistration& registration : kRegistrations) {
    if (registration.name == name) return &registration;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  cli::note_main_entered();
  // Asked for nothing but the version, the tool builds no parser at all.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("sat-host %s\n", cli::tool_version().c_str());
    return cli::standard_output_status(host::kSuccessStatus);
  }
  CLI::App app{cli::kQuickStart};
  app.name("sat-host");
  app.require_subcommand(1);
  app.set_version_flag("--version", "sat-host " + cli::tool_version());
  // Setting up a subcommand's options costs more than a short solve itself
  // (some defaults read the system), so only the subcommand the command line
  // names is registered.  When it names none (--help, a stray word), all
  // are there for the listing and the error message.
  const NamedRegistration* named = argc > 1 ? registration_named(argv[1]) : nullptr;
  std::vector<cli::Command> commands;
  if (named != nullptr) {
    commands.push_back(named->add(app));
  } else {
    for (const NamedRegistration& registration : kRegistrations) commands.push_back(registration.add(app));
  }
  return cli::run_tool(app, commands, argc, argv);
}
