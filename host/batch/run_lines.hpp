// The result lines of a batch's runs, as its workers make them: the line of
// a run from how it ended, the line of a run that has none of its own, and
// the batch's keys added to each.  The keys of a line are those of `sat-host
// solve --json` and after them those batch_runner.hpp lists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/batch_plan.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/model/run_result.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

// The formula of a planned challenge: a file's, read with the plan, or a
// track's, generated for its run (a refused allocation while generating is
// raised as AllocationRefused, whatever the failure mode, so that it becomes
// the run's failure line rather than the end of the process).
std::shared_ptr<const Formula> challenge_formula(const PlannedChallenge& planned);

// The line of a run of `planned` that ended as `run`.  `known_clauses_sha256`,
// when given, is the formula's digest already taken.
nlohmann::ordered_json result_json(const ModuleHandle& module, const PlannedChallenge& planned, const Formula& formula,
                                   const IsolatedRun& run, const CallOptions& call,
                                   const CertificateInputs& certificate,
                                   const std::string* known_clauses_sha256 = nullptr);

// The line of a run that has no result of its own (its worker died, the
// host could not build its challenge), recorded as crashed with `failure`.
nlohmann::ordered_json failed_json(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                                   const CertificateInputs& certificate, const std::string& failure);

// The line as the result file keeps it: the solutions kept, the batch's own
// keys, the CPU of its worker with --pin, and when the run was handed over.
nlohmann::ordered_json final_line(nlohmann::ordered_json line, SolutionsKept solutions_kept,
                                  const nlohmann::ordered_json& line_keys, std::optional<int> cpu,
                                  std::string_view run_started_at);

// What the tool reads of a line: the summary's facts, the progress line's,
// and whether a stop signal ended the run.
const std::vector<const char*>& tool_keys();

// A line's text, one line of JSON (the module's output is not guaranteed
// UTF-8; bad bytes are replaced).
std::string line_text(const nlohmann::ordered_json& line);

// The line of `planned` run in a child process of the calling one, with
// `memory_limit` on the child's module allocations.
nlohmann::ordered_json run_challenge_json(const ModuleHandle& module, const PlannedChallenge& planned,
                                          const CallOptions& call, std::optional<std::uint64_t> memory_limit,
                                          const CertificateInputs& certificate);

}  // namespace host
