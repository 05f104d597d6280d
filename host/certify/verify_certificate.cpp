#include "host/certify/verify_certificate.hpp"

#include <vector>

#include <fmt/core.h>

#include "host/certify/certificate_check.hpp"
#include "host/certify/challenge_size.hpp"
#include "host/certify/rerun_check.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/exit_status.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {
namespace {

void print_mismatches(std::FILE* out, const std::vector<FieldMismatch>& mismatches) {
  for (const FieldMismatch& mismatch : mismatches) fmt::print(out, "{}\n", mismatch.text());
}

// The track's size against the certificate's, before generating anything:
// a track that would not give the certificate's challenge is not generated.
std::vector<FieldMismatch> check_track_size(const SolutionData& certificate) {
  const Track track = parse_track_text(*certificate.generated_track);
  std::vector<FieldMismatch> mismatches;
  const std::string source = "its generated_track gives";
  if (track.num_variables != certificate.num_variables) {
    mismatches.push_back({"num_variables", fmt::format("{}", certificate.num_variables),
                          fmt::format("{}", track.num_variables), source});
  }
  const std::uint64_t clauses = generated_clause_count(track);
  if (clauses != certificate.num_clauses) {
    mismatches.push_back(
        {"num_clauses", fmt::format("{}", certificate.num_clauses), fmt::format("{}", clauses), source});
  }
  return mismatches;
}

// The challenge to run, or nothing after printing why it is not the
// certificate's.
std::optional<Formula> certified_challenge(const CertificateCheckRequest& request, const SolutionData& certificate,
                                           std::FILE* out) {
  std::vector<FieldMismatch> mismatches;
  if (certificate.generated_track) mismatches = check_track_size(certificate);
  if (!mismatches.empty()) {
    print_mismatches(out, mismatches);
    return std::nullopt;
  }
  if (request.cnf.empty() && request.challenge.empty()) check_generated_challenge_size(certificate, request.size_bound);
  Formula formula;
  if (!request.cnf.empty()) {
    DimacsOptions options;
    options.allow_invalid_literals = certificate.allow_invalid_literals;
    formula = read_dimacs_file(request.cnf, options).formula;
  } else if (!request.challenge.empty()) {
    formula = read_challenge_file(request.challenge).formula;
  } else if (certificate.generated_track) {
    formula = generated_formula(certificate.seed, *certificate.generated_track);
  } else {
    throw HostError("the certificate's challenge was read from a file; give it with --cnf FILE or --challenge FILE");
  }
  mismatches = check_challenge(certificate, formula);
  if (mismatches.empty() && certificate.generated_track && (!request.cnf.empty() || !request.challenge.empty())) {
    // The file given must be what the track generates, as the certificate claims.
    const std::string digest = clauses_sha256(generated_formula(certificate.seed, *certificate.generated_track));
    if (digest != certificate.clauses_sha256) {
      mismatches.push_back({"generated_track", "\"" + *certificate.generated_track + "\"", digest,
                            "generating it gives clauses_sha256"});
    }
  }
  if (!mismatches.empty()) {
    print_mismatches(out, mismatches);
    return std::nullopt;
  }
  return formula;
}

}  // namespace

int verify_certificate(const CertificateCheckRequest& request, std::FILE* out) {
  const SolutionData certificate = read_solution_data_file(request.certificate);
  const ModuleIdentity module = module_identity(request.module_path);
  if (const auto contradiction = architecture_contradiction(certificate, module)) throw HostError(*contradiction);
  if (const auto refusal = module_refusal(certificate, module); refusal && !request.any_module) {
    throw HostError(*refusal);
  }
  CallOptions call = rerun_call_options(certificate, request.hyperparameters);
  call.time_limit_seconds = request.timeout;

  const std::optional<Formula> formula = certified_challenge(request, certificate, out);
  if (!formula) {
    fmt::print(out, "mismatch: the challenge is not the certificate's; nothing was run\n");
    return kFailureStatus;
  }
  std::vector<FieldMismatch> mismatches = check_recordings(certificate, *formula);

  const ModuleHandle handle(request.module_path);
  const ChallengeLayout layout(*formula, certificate.seed);
  IsolatedRun run;
  {
    // The run's process inherits both; this one goes back to its own.
    const ScopedMemoryLimit limit(certificate.memory_limit);
    const ScopedAllocFailureMode mode(certificate.on_alloc_failure == "unwind" ? AllocFailureMode::unwind
                                                                               : AllocFailureMode::exit_process);
    run = call_in_child(handle, *layout.challenge(), call);
  }

  CertificateInputs inputs;
  inputs.hyperparameters_sha256 = certificate.hyperparameters_sha256;
  inputs.memory_limit = certificate.memory_limit;
  inputs.unwind_on_alloc_failure = certificate.on_alloc_failure == "unwind";
  inputs.allow_invalid_literals = certificate.allow_invalid_literals;
  inputs.callback_errors = certificate.callback_errors;
  inputs.time_limit_seconds = request.timeout;
  inputs.module = module;
  inputs.tool_version = request.tool_version;
  inputs.keep_solution_texts = true;
  const RunSubject subject{request.module_path, &*formula, certificate.seed, call.fuel_budget};
  const SolutionData rerun = certificate_of_run(subject, inputs, certificate.generated_track, run);
  const RerunCheck check = check_rerun(certificate, rerun, request.timeout);
  for (const FieldMismatch& mismatch : check.mismatches) mismatches.push_back(mismatch);

  for (const std::string& note : identity_notes(certificate, rerun)) fmt::print(out, "note: {}\n", note);
  print_mismatches(out, mismatches);
  if (!mismatches.empty()) {
    fmt::print(out, "mismatch: {} field(s) disagree with the certificate (compared: the challenge, {})\n",
               mismatches.size(), check.prefix_only ? kComparedPrefix : kComparedEveryField);
    return kFailureStatus;
  }
  if (check.verdict == RerunVerdict::not_checked) {
    fmt::print(out,
               "not checked: the re-run was stopped by --timeout {} before it ended; the challenge and {} "
               "recording(s) agree, the run itself proves nothing either way\n",
               *request.timeout, certificate.solution_sha256.size());
    return kNotCheckedStatus;
  }
  if (check.prefix_only) {
    fmt::print(out,
               "certificate agrees: the challenge, its inputs and its {} recording(s), the first of the re-run's {} "
               "(the run was ended by its time limit; the re-run, made without it, ended {})\n",
               certificate.solution_sha256.size(), rerun.solution_sha256.size(), rerun.outcome);
    return kSuccessStatus;
  }
  fmt::print(out, "certificate agrees: the challenge, {} recording(s) and every figure of the re-run (outcome {}",
             certificate.solution_sha256.size(), rerun.outcome);
  if (rerun.fuel_used) fmt::print(out, ", fuel_used {}", *rerun.fuel_used);
  if (rerun.runtime_signature) fmt::print(out, ", runtime_signature {}", *rerun.runtime_signature);
  fmt::print(out, ")\n");
  return kSuccessStatus;
}

}  // namespace host
