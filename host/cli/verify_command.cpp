// sat-host verify: checks a solution file against a challenge.  Exit status
// 0 when the solution satisfies every clause, 1 when it does not (or does not
// fit the challenge's variable count), 2 when a file is malformed.  The
// solution file is a solution text or a competition model (`v` lines, as
// solve --format competition and other SAT solvers print them).
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/cli_support.hpp"
#include "host/cli/commands.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/competition_model.hpp"
#include "host/formats/solution_text.hpp"

namespace {

struct VerifySettings {
  std::string cnf;
  std::string challenge;
  std::string solution;
};

std::string clause_text(std::span<const std::int32_t> clause) {
  std::string text;
  for (const std::int32_t literal : clause) text += std::to_string(literal) + " ";
  return text + "0";
}

int verify(const VerifySettings& settings) {
  host::Formula formula;
  try {
    if (!settings.cnf.empty()) {
      formula = host::read_dimacs_file(settings.cnf).formula;
    } else {
      formula = host::read_challenge_file(settings.challenge).formula;
    }
  } catch (const host::HostError& error) {
    throw cli::UsageError(std::string("sat-host verify: ") + error.what());
  }
  std::vector<std::uint8_t> variables;
  const std::string text = cli::read_text_file(settings.solution, "solution");
  try {
    if (host::looks_like_competition_model(text)) {
      host::CompetitionModel model = host::parse_competition_model(text, settings.solution);
      if (model.status && *model.status != "SATISFIABLE") {
        std::printf("not a solution: the file says 's %s' and gives no model\n", model.status->c_str());
        return 1;
      }
      if (!model.has_values) {
        std::printf("not a solution: the file has no v lines\n");
        return 1;
      }
      if (model.variables.size() > formula.num_variables) {
        std::printf("not a solution: it assigns variable %llu, the challenge has %llu\n",
                    static_cast<unsigned long long>(model.variables.size()),
                    static_cast<unsigned long long>(formula.num_variables));
        return 1;
      }
      model.variables.resize(formula.num_variables, host::kUnassigned);
      for (std::uint64_t i = 0; i < model.variables.size(); ++i) {
        if (model.variables[i] == host::kUnassigned) {
          std::printf("not a solution: variable %llu is not assigned\n", static_cast<unsigned long long>(i + 1));
          return 1;
        }
      }
      variables = std::move(model.variables);
    } else {
      variables = host::decode_solution_text(text);
    }
  } catch (const host::SolutionFormatError& error) {
    throw cli::UsageError("sat-host verify: " + settings.solution + ": " + error.what());
  } catch (const host::HostError& error) {
    throw cli::UsageError(std::string("sat-host verify: ") + error.what());
  }

  if (variables.size() != formula.num_variables) {
    std::printf("not a solution: it assigns %llu variables, the challenge has %llu\n",
                static_cast<unsigned long long>(variables.size()),
                static_cast<unsigned long long>(formula.num_variables));
    return 1;
  }
  if (const auto unsatisfied = host::first_unsatisfied_clause(formula, variables)) {
    std::printf("not a solution: clause %llu (%s) is not satisfied\n", static_cast<unsigned long long>(*unsatisfied + 1),
                clause_text(formula.clause(*unsatisfied)).c_str());
    return 1;
  }
  std::printf("solution satisfies all %llu clauses\n", static_cast<unsigned long long>(formula.num_clauses()));
  return 0;
}

}  // namespace

void register_verify_command(CLI::App& app) {
  auto settings = std::make_shared<VerifySettings>();
  CLI::App* command = app.add_subcommand(
      "verify", "Check that a solution file satisfies every clause of a challenge (exit 0: yes, 1: no, 2: malformed)");
  auto* cnf = command->add_option("--cnf", settings->cnf, "The challenge, a DIMACS CNF file")->type_name("FILE");
  command->add_option("--challenge", settings->challenge, "The challenge, a JSON challenge file")
      ->type_name("FILE")
      ->excludes(cnf);
  command->add_option("--solution", settings->solution, "The solution: a solution text file (as solve --solution-out writes it) or a model as v lines "
                      "(as solve --format competition prints it)")
      ->type_name("FILE")
      ->required();
  cli::add_decompressed_limit_option(*command);
  command->callback([settings] {
    if (settings->cnf.empty() && settings->challenge.empty()) {
      throw cli::UsageError("sat-host verify: no challenge given (use --cnf FILE or --challenge FILE)");
    }
    const int status = verify(*settings);
    if (status != 0) throw cli::ExitWith{status};
  });
}
