#include "host/cli/run_tool.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "host/cli/option_suggestions.hpp"
#include "host/cli/provenance.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/write_error.hpp"

namespace cli {
namespace {

// CLI11 would only say that a subcommand is required; name the stray word.
bool names_a_subcommand(const CLI::App& app, const std::string& word) {
  std::string known;
  bool found = false;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    found = found || command->get_name() == word;
    known += (known.empty() ? "" : ", ") + command->get_name();
  }
  if (!found) fmt::print(stderr, "sat-host: unknown subcommand '{}' (the subcommands: {})\n", word, known);
  return found;
}

// The nearest options of the command that met the stray words, one line
// each; empty when none is near.
std::string option_hints(const CLI::App& app) {
  const CLI::App* command = &app;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  std::string hints;
  for (const std::string& word : command->remaining()) {
    if (word.rfind("--", 0) != 0) continue;
    const auto near = nearest_options(*command, word.substr(0, word.find('=')));
    if (near.empty()) continue;
    std::string list;
    for (std::size_t i = 0; i < near.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
    }
    hints += fmt::format("sat-host {}: unknown option {}; did you mean {}?\n", command->get_name(), word, list);
  }
  return hints;
}

// The name of the subcommand the command line chose.
std::string chosen_name(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// --help is a ParseError of status 0 (the help printed must reach standard
// output); every other one is a usage error.
int parse_error_status(const CLI::App& app, const CLI::ParseError& error) {
  return app.exit(error) == 0 ? standard_output_status(host::kSuccessStatus) : host::kUsageStatus;
}

}  // namespace

// Whatever a command printed must have reached standard output: a full disk
// or a closed pipe behind it is a failed write, as for any other output.
int standard_output_status(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  // The failed write may have come earlier (its reason is gone by now).
  if (errno != 0) {
    fmt::print(stderr, "sat-host: standard output: cannot write: {}\n", std::strerror(errno));
  } else {
    fmt::print(stderr, "sat-host: standard output: a write failed; what was printed there is incomplete\n");
  }
  return host::kWriteFailedStatus;
}

int run_tool(CLI::App& app, const std::vector<Command>& commands, int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-' && !names_a_subcommand(app, argv[1])) return host::kUsageStatus;
  remember_invocation(argc, argv);
  // A write beyond a file size limit then fails with EFBIG, as a full disk
  // fails with ENOSPC, and is reported instead of ending the tool unseen.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    app.parse(argc, argv);
    for (const Command& command : commands) {
      if (command.app->parsed()) return standard_output_status(command.run());
    }
    return host::kSuccessStatus;
  } catch (const CLI::ExtrasError& error) {
    const std::string hints = option_hints(app);
    if (hints.empty()) return parse_error_status(app, error);
    fmt::print(stderr, "{}Run with --help for more information.\n", hints);
    return host::kUsageStatus;
  } catch (const CLI::ParseError& error) {
    return parse_error_status(app, error);
  } catch (const host::WriteError& error) {
    std::fflush(stdout);
    fmt::print(stderr, "sat-host: {}\n", host::printable_lines(error.what()));
    return host::kWriteFailedStatus;
  } catch (const CommandError& error) {
    std::fflush(stdout);
    fmt::print(stderr, "sat-host {}: {}\n", chosen_name(app), host::printable_lines(error.what()));
    return host::kUsageStatus;
  } catch (const UsageError& error) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", host::printable_lines(error.what()));
    return host::kUsageStatus;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    fmt::print(stderr, "sat-host: {}\n", host::printable_lines(error.what()));
    return host::kFailureStatus;
  }
}

}  // namespace cli
