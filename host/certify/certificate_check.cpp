#include "host/certify/certificate_check.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

std::string shown(const Json& value) {
  // A solution text of a large instance runs to kilobytes; its head tells
  // texts apart well enough in a message.
  constexpr std::size_t kShown = 72;
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw while a message is being made.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text;
}

// Equality is decided on the whole JSON values, and only the message uses the shortened texts. Two
// long values that differ after the cut are still reported, although both sides then read the
// same.
void compare_value(std::vector<FieldMismatch>& mismatches, const std::string& field, const Json& certificate,
                   const Json& other, const std::string& source = "this run") {
  if (certificate != other) mismatches.push_back({field, shown(certificate), shown(other), source});
}

void compare_count(std::vector<FieldMismatch>& mismatches, const std::string& field, std::size_t certificate,
                   std::size_t other, const std::string& source = "this run") {
  if (certificate != other) {
    mismatches.push_back(
        {field, fmt::format("{} recordings", certificate), fmt::format("{} recordings", other), source});
  }
}

// The same three names are listed in identity_notes(). A field named here but not there would
// differ without any report.
bool is_identity_field(const std::string& field) {
  return field == "module_sha256" || field == "target_architecture" || field == "tool_version";
}

}  // namespace

std::string FieldMismatch::text() const { return field + ": certificate " + certificate + ", " + source + " " + other; }

std::vector<FieldMismatch> check_challenge(const SolutionData& certificate, const Formula& formula) {
  std::vector<FieldMismatch> mismatches;
  const char* source = "this challenge";
  compare_value(mismatches, "num_variables", certificate.num_variables, formula.num_variables, source);
  compare_value(mismatches, "num_clauses", certificate.num_clauses, formula.num_clauses(), source);
  compare_value(mismatches, "clauses_sha256", certificate.clauses_sha256, clauses_sha256(formula), source);
  return mismatches;
}

std::vector<FieldMismatch> check_recordings(const SolutionData& certificate, const Formula& formula) {
  std::vector<FieldMismatch> mismatches;
  if (!certificate.solutions) return mismatches;
  const auto& solutions = *certificate.solutions;
  const char* source = "its solution texts";
  compare_count(mismatches, "solution_sha256", certificate.solution_sha256.size(), solutions.size(), source);
  for (std::size_t i = 0; i < solutions.size(); ++i) {
    const std::string index = fmt::format("[{}]", i);
    if (solutions[i].size() != formula.num_variables) {
      mismatches.push_back({"solution_texts" + index, fmt::format("{} variables", solutions[i].size()),
                            fmt::format("{} variables", formula.num_variables), "the challenge has"});
    }
    if (i < certificate.solution_sha256.size()) {
      compare_value(mismatches, "solution_sha256" + index, certificate.solution_sha256[i],
                    solution_sha256(solutions[i]), source);
    }
  }
  const bool satisfies = !solutions.empty() && solutions.back().size() == formula.num_variables &&
                         host::satisfies(formula, solutions.back());
  compare_value(mismatches, "satisfies", certificate.satisfies, satisfies, "its last solution text on the challenge");
  return mismatches;
}

std::vector<FieldMismatch> compare_runs(const SolutionData& certificate, const SolutionData& rerun) {
  std::vector<FieldMismatch> mismatches;
  const Json claimed = solution_data_json(certificate);
  const Json found = solution_data_json(rerun);
  // A run that its time limit ended stopped wherever the clock stood: only
  // what comes before its figures, and the outcome, can repeat.
  const bool timed_out = certificate.outcome == "timed_out" || rerun.outcome == "timed_out";
  for (const std::string& field : solution_data_fields()) {
    if (is_identity_field(field)) continue;
    if (timed_out && field == "result") break;
    if (field == "solution_texts") {
      // By decoded values: two texts of one Solution need not be the same bytes.
      if (!certificate.solutions || !rerun.solutions) continue;
      const auto& mine = *certificate.solutions;
      const auto& theirs = *rerun.solutions;
      compare_count(mismatches, field, mine.size(), theirs.size());
      for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
        if (mine[i] != theirs[i]) {
          mismatches.push_back({fmt::format("{}[{}]", field, i), shown(claimed[field][i]), shown(found[field][i])});
        }
      }
      continue;
    }
    if (field == "solution_sha256") {
      compare_count(mismatches, field, claimed[field].size(), found[field].size());
      for (std::size_t i = 0; i < std::min(claimed[field].size(), found[field].size()); ++i) {
        compare_value(mismatches, fmt::format("{}[{}]", field, i), claimed[field][i], found[field][i]);
      }
      continue;
    }
    compare_value(mismatches, field, claimed[field], found[field]);
  }
  return mismatches;
}

// Only the digest decides. The architectures are named to help the reader and do not cause a
// refusal by themselves.
std::optional<std::string> module_refusal(const SolutionData& certificate, const ModuleIdentity& module) {
  if (certificate.module_sha256 == module.sha256) return std::nullopt;
  return "the certificate was made by another module build: certificate module_sha256 " + certificate.module_sha256 +
         " (" + certificate.target_architecture + "), this module " + module.sha256 + " (" +
         module.target_architecture + "); use --any-module to compare the runs all the same";
}

std::optional<std::string> architecture_contradiction(const SolutionData& certificate, const ModuleIdentity& module) {
  if (certificate.module_sha256 != module.sha256 || certificate.target_architecture == module.target_architecture) {
    return std::nullopt;
  }
  return fmt::format(
      "fields \"module_sha256\" and \"target_architecture\" contradict each other: module_sha256 {} is a build "
      "for {}, not {}",
      certificate.module_sha256, module.target_architecture, shown(certificate.target_architecture));
}

std::vector<std::string> identity_notes(const SolutionData& certificate, const SolutionData& rerun) {
  std::vector<std::string> notes;
  const Json claimed = solution_data_json(certificate);
  const Json found = solution_data_json(rerun);
  for (const char* field : {"module_sha256", "target_architecture", "tool_version"}) {
    if (claimed[field] != found[field]) {
      notes.push_back(FieldMismatch{field, shown(claimed[field]), shown(found[field])}.text());
    }
  }
  return notes;
}

CallOptions rerun_call_options(const SolutionData& certificate, const std::optional<std::string>& hyperparameters) {
  CallOptions call;
  call.fuel_budget = certificate.fuel_budget;
  call.callback_returns_errors = certificate.callback_errors;
  if (certificate.hyperparameters_sha256) {
    if (!hyperparameters) {
      throw HostError("the run was given a hyperparameter text (sha256 " + *certificate.hyperparameters_sha256 +
                      "); pass the same text with --hyperparameters or --hyperparameters-file");
    }
    const std::string digest = sha256_hex(*hyperparameters);
    if (digest != *certificate.hyperparameters_sha256) {
      throw HostError("the hyperparameter text given has sha256 " + digest + ", the certificate's run had " +
                      *certificate.hyperparameters_sha256);
    }
    call.hyperparameters = hyperparameters;
  } else if (hyperparameters) {
    throw HostError("the certificate's run had no hyperparameter text; leave out --hyperparameters");
  }
  return call;
}

}  // namespace host
