#include "host/batch/run_lines.hpp"

#include <chrono>

#include "host/formats/solution_data.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/results/run_facts.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/process_usage.hpp"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// Whatever ended the run: a solution recorded before fuel ran out still
// counts.  `last_satisfies` is known already (the line's satisfies).
bool any_solution_satisfies(const Formula& formula, const IsolatedRun& run, bool last_satisfies) {
  if (last_satisfies) return true;
  const auto& recordings = run.recordings();
  for (std::size_t i = 0; i + 1 < recordings.size(); ++i) {
    if (satisfies(formula, recordings[i])) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const Formula> challenge_formula(const PlannedChallenge& planned) {
  if (planned.source != ChallengeSource::generated) return planned.formula;
  // A refusal while building is raised, not the end of this process, so a
  // challenge too big to build becomes its own failure line.
  const ScopedAllocFailureMode unwind(AllocFailureMode::unwind);
  return std::make_shared<const Formula>(generate_formula(planned.seed, parse_track_text(planned.track)));
}

Json result_json(const ModuleHandle& module, const PlannedChallenge& planned, const Formula& formula,
                 const IsolatedRun& run, const CallOptions& call, const CertificateInputs& certificate,
                 const std::string* known_clauses_sha256) {
  RunSubject subject;
  subject.module = module.path();
  subject.formula = &formula;
  subject.seed = planned.seed;
  subject.fuel_budget = call.fuel_budget;
  Json line = run_json(subject, run);
  line["index"] = planned.index;
  // A file's run has a track only when the file names one; its size is in
  // num_variables and num_clauses.
  line["track"] = planned.track.empty() ? Json(nullptr) : Json(planned.track);
  line["run"] = planned.run;
  if (planned.instance) line["instance"] = *planned.instance;
  line["file"] = planned.file.empty() ? Json(nullptr) : Json(planned.file);
  if (!planned.file_name.empty()) line["file_name"] = planned.file_name;
  if (!planned.file_origin.empty()) line["file_origin"] = planned.file_origin;
  line["solved"] = any_solution_satisfies(formula, run, line["satisfies"].get<bool>());
  add_certificate_keys(line, formula, certificate,
                       planned.source == ChallengeSource::generated ? std::optional(planned.track) : std::nullopt, run,
                       known_clauses_sha256);
  return line;
}

std::string line_text(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The line of a run that has no result of its own (its worker died, the
// host could not build its challenge): recorded as crashed, with what went
// wrong.  It has the keys of every line, null where only the run could tell,
// and is made without building the challenge (which may be what failed): the
// variables come from the track or the file already read.
Json failed_json(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                 const CertificateInputs& certificate, const std::string& failure) {
  IsolatedRun run;
  run.outcome = RunOutcome::crashed;
  run.failure = failure;
  const Formula unknown;
  Json line = result_json(module, planned, unknown, run, call, certificate);
  line["num_variables"] = nullptr;
  line["num_clauses"] = nullptr;
  // Without the challenge there is no digest of it: such a line is no
  // certificate, as the host never made the run.
  line["clauses_sha256"] = nullptr;
  if (planned.formula) {
    line["num_variables"] = planned.formula->num_variables;
    line["num_clauses"] = planned.formula->num_clauses();
    line["clauses_sha256"] = clauses_sha256(*planned.formula);
  } else if (planned.source == ChallengeSource::generated) {
    try {
      line["num_variables"] = parse_track_text(planned.track).num_variables;
    } catch (const TrackTextError&) {}
  }
  line["exit_status"] = nullptr;
  line["term_signal"] = nullptr;
  return line;
}

// A run's line as the result file keeps it: with the solutions the batch
// keeps, the batch's own keys, where the run ran (the CPU of its worker with
// --pin) and when it was handed to its worker (the batch's own start is
// started_at).
Json final_line(Json line, SolutionsKept solutions_kept, const Json& line_keys, std::optional<int> cpu,
                std::string_view run_started_at) {
  keep_solutions(line, solutions_kept);
  for (const auto& [key, value] : line_keys.items()) line[key] = value;
  line["cpu"] = cpu ? Json(*cpu) : Json(nullptr);
  line["run_started_at"] = run_started_at.empty() ? Json(nullptr) : Json(run_started_at);
  return line;
}

// What the tool reads of a line: the summary's facts, the progress line's
// and whether a stop signal ended the run.
const std::vector<const char*>& tool_keys() {
  static const std::vector<const char*> keys = [] {
    std::vector<const char*> all = run_facts_keys();
    all.push_back("runtime_signature");
    all.push_back("term_signal");
    return all;
  }();
  return keys;
}

// The run of one challenge in a child process of its own.
Json run_challenge_json(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                        std::optional<std::uint64_t> memory_limit, const CertificateInputs& certificate) {
  const auto run_started = std::chrono::steady_clock::now();
  const double cpu_at_start = own_cpu_seconds();
  const std::shared_ptr<const Formula> formula = challenge_formula(planned);
  const ChallengeLayout layout(*formula, planned.seed);
  CallOptions scoped = call;
  if (call.limit_scope == LimitScope::run) {
    scoped.limits_since = run_started;
    scoped.cpu_seconds_before_call = own_cpu_seconds() - cpu_at_start;
  }
  ChildCall child;
  {
    // The run's process inherits the limit; this process lifts it again at once.
    const ScopedMemoryLimit limit(memory_limit);
    child = start_call_in_child(module, *layout.challenge(), scoped);
  }
  const IsolatedRun run = finish_call_in_child(child);
  return result_json(module, planned, *formula, run, call, certificate);
}

}  // namespace host
