// sat-host demo: a small built-in challenge through the host and the module.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/report/run_json.hpp"

namespace {

// Five variables, seven clauses; satisfiable (x3 false, x4 and x5 true, x1
// and x2 false), but not by the all-false assignment that the solver records
// first.
constexpr const char* kDemoChallenge =
    "c the built-in demo challenge\n"
    "p cnf 5 7\n"
    "1 -2 3 0\n"
    "-1 2 0\n"
    "2 -3 4 0\n"
    "-4 5 0\n"
    "-5 -1 0\n"
    "3 4 0\n"
    "-2 -5 3 0\n";

struct DemoSettings {
  std::string module;
  bool json = false;
};

}  // namespace

void register_demo_command(CLI::App& app) {
  auto settings = std::make_shared<DemoSettings>();
  CLI::App* command = app.add_subcommand("demo", "Solve a small built-in challenge and print the result");
  cli::add_module_option(*command, settings->module);
  command->add_flag("--json", settings->json, "Print one JSON object instead of the summary");
  command->callback([settings] {
    const host::DimacsInstance instance = host::parse_dimacs(kDemoChallenge, "<built-in demo challenge>");
    cli::RunRequest request;
    request.module_path = settings->module;
    request.formula = &instance.formula;
    request.json = settings->json;
    request.list_solutions = true;
    if (!settings->json) {
      std::printf("sat-host demo: a built-in challenge of %llu variables and %llu clauses\n",
                  static_cast<unsigned long long>(instance.formula.num_variables),
                  static_cast<unsigned long long>(instance.formula.num_clauses()));
    }
    const int status = cli::run_and_report(request);
    if (status != 0) throw cli::ExitWith{status};
  });
}
