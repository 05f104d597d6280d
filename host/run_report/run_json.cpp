#include "host/run_report/run_json.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "host/model/host_error.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

bool last_solution_satisfies(const RunSubject& subject, const IsolatedRun& run) {
  const auto& recordings = run.recordings();
  return !recordings.empty() && satisfies(*subject.formula, recordings.back());
}

}  // namespace

std::string recordings_text(const RunSubject& subject, const IsolatedRun& run) {
  std::string text = fmt::format("{} recorded", run.recordings().size());
  if (run.recordings().empty()) return text;
  if (const auto defect = assignment_defect(*subject.formula, run.recordings().back())) {
    return text + "; the last is invalid: " + *defect;
  }
  return text + (last_solution_satisfies(subject, run) ? "; the last satisfies every clause"
                                                       : "; the last leaves a clause unsatisfied");
}

std::string solution_string(std::span<const std::uint8_t> variables) {
  std::string text(variables.size(), '?');
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i] <= 1) text[i] = static_cast<char>('0' + variables[i]);
  }
  return text;
}

nlohmann::ordered_json run_json(const RunSubject& subject, const IsolatedRun& run) {
  using nlohmann::ordered_json;
  const Formula& formula = *subject.formula;
  const CallResult* result = run.result ? &*run.result : nullptr;
  const auto when_returned = [result](auto value) { return result ? ordered_json(value) : ordered_json(nullptr); };

  ordered_json json;
  json["module"] = subject.module;
  json["num_variables"] = formula.num_variables;
  json["num_clauses"] = formula.num_clauses();
  json["seed"] = format_seed_hex(subject.seed);
  json["outcome"] = outcome_name(run.outcome);
  json["result"] = result ? ordered_json(result->ok ? "ok" : "error") : ordered_json(nullptr);
  json["error"] = result && !result->ok ? ordered_json(result->error_message) : ordered_json(nullptr);
  ordered_json solutions = ordered_json::array();
  for (const auto& solution : run.recordings()) solutions.push_back(solution_string(solution));
  json["solutions"] = std::move(solutions);
  ordered_json digests = ordered_json::array();
  for (const auto& solution : run.recordings()) {
    digests.push_back(sha256_hex(std::string_view(reinterpret_cast<const char*>(solution.data()), solution.size())));
  }
  json["solution_sha256"] = std::move(digests);
  json["satisfies"] = last_solution_satisfies(subject, run);
  ordered_json invalid = ordered_json::array();
  for (std::size_t i = 0; i < run.recordings().size(); ++i) {
    if (const auto defect = assignment_defect(formula, run.recordings()[i])) {
      invalid.push_back({{"solution", i}, {"defect", *defect}});
    }
  }
  json["invalid_solutions"] = std::move(invalid);
  json["fuel_budget"] = subject.fuel_budget;
  json["fuel_used"] = when_returned(result ? result->fuel_used() : 0);
  json["fuel_remaining"] = when_returned(result ? result->fuel_remaining : 0);
  if (result) {
    json["runtime_signature"] = result->runtime_signature;
  } else if (run.exhausted_signature) {
    json["runtime_signature"] = *run.exhausted_signature;
  } else {
    json["runtime_signature"] = nullptr;
  }
  json["curr_memory_usage"] = when_returned(result ? result->curr_memory_usage : 0);
  json["total_memory_usage"] = when_returned(result ? result->total_memory_usage : 0);
  json["max_memory_usage"] = when_returned(result ? result->max_memory_usage : 0);
  json["ledger_violations"] = when_returned(result ? result->ledger_violations : 0);
  json["leaked_blocks"] = when_returned(result ? result->leaked_blocks : 0);
  json["callback_errors_released"] = when_returned(result ? result->callback_errors_released : 0);
  json["text_buffer_releases"] = when_returned(result ? result->text_buffer_releases : 0);
  json["seconds"] = result ? result->seconds : run.seconds;
  const auto when_measured = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  json["user_seconds"] = when_measured(run.user_seconds);
  json["system_seconds"] = when_measured(run.system_seconds);
  json["max_rss_bytes"] = when_measured(run.max_rss_bytes);
  json["exit_status"] = run.exit_status;
  json["term_signal"] = run.term_signal;
  json["failure"] = run.outcome == RunOutcome::completed ? ordered_json(nullptr) : ordered_json(run.failure);
  json["limit"] = run.limit == RunLimit::none ? ordered_json(nullptr) : ordered_json(limit_name(run.limit));
  json["module_stdout"] = run.module_stdout;
  return json;
}

std::string run_summary(const RunSubject& subject, const IsolatedRun& run, bool list_solutions) {
  const Formula& formula = *subject.formula;
  std::string text;
  const auto line = [&text](const char* label, const std::string& value) {
    text += fmt::format("{:<11}{}\n", label, value);
  };
  line("module", subject.module);
  line("formula", fmt::format("{} variables, {} clauses, seed {}", formula.num_variables, formula.num_clauses(),
                              format_seed_hex(subject.seed)));
  const auto list = [&] {
    line("solutions", recordings_text(subject, run));
    if (!list_solutions) return;
    for (std::size_t i = 0; i < run.recordings().size(); ++i) {
      line(fmt::format("  {}", i + 1).c_str(), solution_string(run.recordings()[i]));
    }
  };
  if (!run.result) {
    line("outcome", std::string(outcome_name(run.outcome)) + ": " + run.failure);
    if (run.exhausted_signature) line("signature", std::to_string(*run.exhausted_signature));
    list();
    return text;
  }
  const CallResult& result = *run.result;
  line("result", result.ok ? "ok" : "error: " + result.error_message);
  list();
  line("fuel",
       fmt::format("used {} of {}, remaining {}", result.fuel_used(), result.fuel_budget, result.fuel_remaining));
  line("signature", std::to_string(result.runtime_signature));
  line("memory", fmt::format("current {}, total {}, peak {} bytes", result.curr_memory_usage, result.total_memory_usage,
                             result.max_memory_usage));
  line("ledger", fmt::format("{} violations, {} leaked blocks", result.ledger_violations, result.leaked_blocks));
  line("time", fmt::format("{:.6f} s", result.seconds));
  if (run.user_seconds && run.system_seconds && run.max_rss_bytes) {
    line("process", fmt::format("user {:.6f} s, system {:.6f} s, peak resident {} bytes", *run.user_seconds,
                                *run.system_seconds, *run.max_rss_bytes));
  }
  return text;
}

SolutionsKept parse_solutions_kept(std::string_view name) {
  if (name == "all") return SolutionsKept::all;
  if (name == "last") return SolutionsKept::last;
  if (name == "none") return SolutionsKept::none;
  throw HostError("--solutions " + std::string(name) + ": expected all, last or none");
}

void keep_solutions(nlohmann::ordered_json& report, SolutionsKept kept) {
  auto found = report.find("solutions");
  if (found == report.end() || !found->is_array() || kept == SolutionsKept::all) return;
  if (kept == SolutionsKept::none || found->empty()) {
    *found = nlohmann::ordered_json::array();
    return;
  }
  nlohmann::ordered_json last = nlohmann::ordered_json::array();
  last.push_back(std::move(found->back()));
  *found = std::move(last);
}

}  // namespace host
