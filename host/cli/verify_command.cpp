// sat-host verify: checks a solution file against a challenge.  Exit status
// 0 when the solution satisfies every clause, 1 when it does not (or does not
// fit the challenge's variable count), 2 when a file is malformed.  The
// solution file is a solution text or a competition model (`v` lines, as
// solve --format competition and other SAT solvers print them).  With
// --certificate it checks a run's certificate instead, re-running the module
// (host/certify/verify_certificate.hpp).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/certify/verify_certificate.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/jobs_option.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/competition_model.hpp"
#include "host/formats/solution_text.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/exit_status.hpp"
#ifdef BRENMAR_HAVE_BUNDLES
#include "host/bundle/bundle_replay.hpp"
#endif

namespace {

struct VerifySettings {
  std::string cnf;
  std::string challenge;
  std::string solution;
  // --certificate and what its check uses
  std::string certificate;
  std::string module;
  std::string hyperparameters;
  std::string hyperparameters_file;
  bool any_module = false;
  // --bundle: every run of a bundle, as replay checks them
  std::string bundle;
  bool trust_bundled_module = false;
  std::optional<double> timeout;
  std::uint64_t size_bound = host::kDefaultMemoryLimit;
  CLI::Option* hyperparameters_option = nullptr;
  CLI::Option* hyperparameters_file_option = nullptr;
};

int verify_bundle(const VerifySettings& settings) {
#ifdef BRENMAR_HAVE_BUNDLES
  host::BundleReplayRequest request;
  request.bundle = settings.bundle;
  request.replay.module_path = settings.module;
  request.replay.any_module = settings.any_module;
  request.replay.timeout = settings.timeout;
  request.replay.size_bound = settings.size_bound;
  request.replay.jobs = cli::chosen_jobs(cli::JobsOption{}).jobs;
  request.replay.tool_version = cli::tool_version();
  request.trust_bundled_module = settings.trust_bundled_module;
  request.cap = host::decompressed_limit();
  return cli::host_errors_as_usage([&] { return host::run_bundle_replay(request, stdout); });
#else
  (void)settings;
  throw cli::CommandError("this build of the tool has no archive library: it cannot read a bundle");
#endif
}

int verify_run_certificate(const VerifySettings& settings) {
  host::CertificateCheckRequest request;
  request.certificate = settings.certificate;
  request.module_path = settings.module;
  request.cnf = settings.cnf;
  request.challenge = settings.challenge;
  request.any_module = settings.any_module;
  request.timeout = settings.timeout;
  request.size_bound = settings.size_bound;
  request.tool_version = cli::tool_version();
  if (settings.hyperparameters_option->count() > 0) request.hyperparameters = settings.hyperparameters;
  if (settings.hyperparameters_file_option->count() > 0) {
    request.hyperparameters = cli::read_text_file(settings.hyperparameters_file, "hyperparameters");
  }
  return cli::host_errors_as_usage([&] { return host::verify_certificate(request, stdout); });
}

std::string clause_text(std::span<const std::int32_t> clause) {
  std::string text;
  for (const std::int32_t literal : clause) text += fmt::format("{} ", literal);
  return text + "0";
}

int verify(const VerifySettings& settings) {
  const host::Formula formula = cli::host_errors_as_usage([&] {
    return !settings.cnf.empty() ? host::read_dimacs_file(settings.cnf).formula
                                 : host::read_challenge_file(settings.challenge).formula;
  });
  std::vector<std::uint8_t> variables;
  const std::string text = cli::read_text_file(settings.solution, "solution");
  try {
    if (host::looks_like_competition_model(text)) {
      host::CompetitionModel model = host::parse_competition_model(text, settings.solution);
      if (model.status && *model.status != "SATISFIABLE") {
        fmt::print("not a solution: the file says 's {}' and gives no model\n", *model.status);
        return host::kFailureStatus;
      }
      if (!model.has_values) {
        fmt::print("not a solution: the file has no v lines\n");
        return host::kFailureStatus;
      }
      if (model.variables.size() > formula.num_variables) {
        fmt::print("not a solution: it assigns variable {}, the challenge has {}\n", model.variables.size(),
                   formula.num_variables);
        return host::kFailureStatus;
      }
      model.variables.resize(formula.num_variables, host::kUnassigned);
      for (std::uint64_t i = 0; i < model.variables.size(); ++i) {
        if (model.variables[i] == host::kUnassigned) {
          fmt::print("not a solution: variable {} is not assigned\n", i + 1);
          return host::kFailureStatus;
        }
      }
      variables = std::move(model.variables);
    } else {
      variables = host::decode_solution_text(text);
    }
  } catch (const host::SolutionFormatError& error) {
    throw cli::CommandError(fmt::format("{}: {}", settings.solution, error.what()));
  } catch (const host::HostError& error) {
    throw cli::CommandError(error.what());
  }

  if (variables.size() != formula.num_variables) {
    fmt::print("not a solution: it assigns {} variables, the challenge has {}\n", variables.size(),
               formula.num_variables);
    return host::kFailureStatus;
  }
  if (const auto unsatisfied = host::first_unsatisfied_clause(formula, variables)) {
    fmt::print("not a solution: clause {} ({}) is not satisfied\n", *unsatisfied + 1,
               clause_text(formula.clause(*unsatisfied)));
    return host::kFailureStatus;
  }
  fmt::print("solution satisfies all {} clauses\n", formula.num_clauses());
  return 0;
}

}  // namespace

cli::Command register_verify_command(CLI::App& app) {
  auto settings = std::make_shared<VerifySettings>();
  CLI::App* command = app.add_subcommand(
      "verify",
      "Check that a solution file satisfies every clause of a challenge, or that a run's certificate holds "
      "(exit 0: yes, 1: no, 2: malformed or missing input)");
  auto* cnf = command->add_option("--cnf", settings->cnf, "The challenge, a DIMACS CNF file")->type_name("FILE");
  command->add_option("--challenge", settings->challenge, "The challenge, a JSON challenge file")
      ->type_name("FILE")
      ->excludes(cnf);
  auto* solution = command
                       ->add_option("--solution", settings->solution,
                                    "The solution: a solution text file (as solve --solution-out writes it) or a "
                                    "model as v lines (as solve --format competition prints it)")
                       ->type_name("FILE");
  cli::add_decompressed_limit_option(*command);
  command
      ->add_option("--certificate", settings->certificate,
                   "Check a run's certificate (solve --certificate-out) by running the module again; the challenge "
                   "is --cnf, --challenge or generated from the certificate's track (exit 0: agrees, 1: a field "
                   "disagrees, 2: malformed or missing input, 3: not checked, the re-run stopped by --timeout)")
      ->type_name("FILE")
      ->excludes(solution);
  cli::add_challenge_bound_option(*command, settings->size_bound);
  cli::add_timeout_option(*command, settings->timeout)
      ->description(
          "With --certificate: a wall-clock cap on the re-run (made without the certificate's own time limit); a "
          "re-run it stops is not checked (exit 3)");
  cli::add_module_option(*command, settings->module);
  command->add_flag("--any-module", settings->any_module,
                    "Compare a certificate made by another module build instead of refusing it");
  settings->hyperparameters_option =
      command
          ->add_option("--hyperparameters", settings->hyperparameters,
                       "The hyperparameter text of the certificate's run (only its digest is in the certificate)")
          ->type_name("TEXT");
  settings->hyperparameters_file_option = command
                                              ->add_option("--hyperparameters-file", settings->hyperparameters_file,
                                                           "Read the certificate run's hyperparameter text from a file")
                                              ->type_name("FILE")
                                              ->excludes(settings->hyperparameters_option);
  command
      ->add_option("--bundle", settings->bundle,
                   "Check every run of a bundle (sat-host pack) by running it again from the bundle's own inputs, "
                   "as replay BUNDLE does")
      ->type_name("BUNDLE")
      ->excludes(solution);
  command->add_flag("--trust-bundled-module", settings->trust_bundled_module,
                    "With --bundle: load the module the bundle holds instead of --module: this runs the sender's code");
  return {command, [settings] {
            if (!settings->bundle.empty()) return verify_bundle(*settings);
            if (settings->trust_bundled_module) throw cli::CommandError("--trust-bundled-module is for --bundle");
            if (!settings->certificate.empty()) return verify_run_certificate(*settings);
            if (settings->solution.empty()) {
              throw cli::CommandError("nothing to check (use --solution FILE or --certificate FILE)");
            }
            if (settings->cnf.empty() && settings->challenge.empty()) {
              throw cli::CommandError("no challenge given (use --cnf FILE or --challenge FILE)");
            }
            return verify(*settings);
          }};
}
