// Running the tool: parsing the command line, running the command it names
// and turning every error into its exit status (host/model/exit_status.hpp).
#pragma once

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

namespace cli {

// One subcommand: its options, and what it does once they are parsed,
// returning the tool's exit status.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// Parses the command line, runs the chosen one of `commands` and maps every
// error to its exit status: a UsageError is printed as it stands, a
// CommandError after "sat-host COMMAND: ", both with kUsageStatus; any other
// error after "sat-host: " with kFailureStatus.  An unknown subcommand or
// option is answered with the known ones nearest to it.
int run_tool(CLI::App& app, const std::vector<Command>& commands, int argc, char** argv);

// `status`, once what was printed has reached standard output; after a failed
// write there (a full disk, a closed pipe), the error is printed and the
// status is kWriteFailedStatus.
int standard_output_status(int status);

}  // namespace cli
