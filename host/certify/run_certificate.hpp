// The certificate of a run as the tool makes it: the result line of the run
// (run_json) carries every field of SolutionData, those that run_json does
// not already give being added here, so a result line is a certificate with
// more keys, and a results file a set of certificates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/formats/solution_data.hpp"
#include "host/model/formula.hpp"
#include "host/model/module_identity.hpp"
#include "host/model/run_result.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/module_call.hpp"

namespace host {

// What a run's certificate says beyond the run itself: the inputs that
// change its figures and who made it.  One value serves every run of a batch.
struct CertificateInputs {
  std::optional<std::string> hyperparameters_sha256;
  std::optional<std::uint64_t> memory_limit;
  bool unwind_on_alloc_failure = false;
  bool allow_invalid_literals = false;
  bool callback_errors = false;
  std::optional<double> time_limit_seconds;
  ModuleIdentity module;
  std::string tool_version;         // the tool's own version text, as --version gives it
  bool keep_solution_texts = true;  // false: the recordings' digests stand in
};

// The inputs of runs made with `call` by the module at `module_path`, with
// the tool version `tool_version`; a HostError when the module file cannot
// be read.
CertificateInputs certificate_inputs(const std::string& module_path, const CallOptions& call,
                                     std::optional<std::uint64_t> memory_limit, bool unwind_on_alloc_failure,
                                     bool allow_invalid_literals, const std::string& tool_version);

// Adds the certificate's keys that `line` (made by run_json for this run of
// `formula`) lacks.  `generated_track` names the track the challenge was
// generated from, if it was.  `known_clauses_sha256`, when given, is the
// formula's clauses_sha256 already taken (a file's, run many times).
void add_certificate_keys(nlohmann::ordered_json& line, const Formula& formula, const CertificateInputs& inputs,
                          const std::optional<std::string>& generated_track, const IsolatedRun& run,
                          const std::string* known_clauses_sha256 = nullptr);

// The certificate's fields of a result line, in the certificate's order; a
// SolutionDataFormatError naming the first missing one.
nlohmann::ordered_json certificate_json_of_line(const nlohmann::ordered_json& line);

// The certificate of a result line, decoded strictly.
SolutionData certificate_of_line(const nlohmann::ordered_json& line);

// The certificate file's text: the keyed form, indented, and a line feed.
std::string certificate_text(const SolutionData& certificate);

// The certificate of one run as `sat-host solve --json` reports it.
SolutionData certificate_of_run(const RunSubject& subject, const CertificateInputs& inputs,
                                const std::optional<std::string>& generated_track, const IsolatedRun& run);

// `track_text` when generating from it with `seed` gives exactly `formula`
// (a DIMACS file's `c track` line is only a claim), else nothing.
std::optional<std::string> generating_track(const Formula& formula, const Seed& seed,
                                            const std::optional<std::string>& track_text);

// The formula that `generate_instance` makes from the seed and the track; a
// HostError when the generator does not take the track.
Formula generated_formula(const Seed& seed, const std::string& track_text);

}  // namespace host
