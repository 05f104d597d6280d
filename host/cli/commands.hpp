// The subcommands of sat-host.  Each lives in <name>_command.cpp and defines
// register_<name>_command(), which adds it to the tool; main.cpp calls them
// all.  Adding a subcommand: write the file (CMake picks up *_command.cpp),
// declare its register function here and call it from main.cpp.
#pragma once

namespace CLI {
class App;
}

void register_solve_command(CLI::App& app);
void register_help_command(CLI::App& app);
void register_demo_command(CLI::App& app);
void register_bench_command(CLI::App& app);
void register_report_command(CLI::App& app);
void register_verify_command(CLI::App& app);
void register_generate_command(CLI::App& app);
void register_replay_command(CLI::App& app);
void register_module_info_command(CLI::App& app);
