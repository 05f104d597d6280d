// The subcommands of sat-host.  Each lives in <name>_command.cpp and defines
// register_<name>_command(), which adds it to the tool and returns what it
// runs; main.cpp calls them all.  Adding a subcommand: write the file (CMake
// picks up *_command.cpp), declare its register function here and call it
// from main.cpp.
#pragma once

#include "host/cli/run_tool.hpp"

cli::Command register_solve_command(CLI::App& app);
cli::Command register_help_command(CLI::App& app);
cli::Command register_module_help_command(CLI::App& app);
cli::Command register_demo_command(CLI::App& app);
cli::Command register_bench_command(CLI::App& app);
cli::Command register_report_command(CLI::App& app);
cli::Command register_compare_command(CLI::App& app);
cli::Command register_verify_command(CLI::App& app);
cli::Command register_generate_command(CLI::App& app);
cli::Command register_replay_command(CLI::App& app);
cli::Command register_pack_command(CLI::App& app);
cli::Command register_module_info_command(CLI::App& app);
