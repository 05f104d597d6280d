// Checking a certificate: against the challenge it names, against its own
// recordings, and field by field against a re-run of the same module with
// the same inputs.  Every disagreement is one FieldMismatch naming the field
// and both values, e.g. "fuel_used: certificate 133879, this run 133880".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/formats/solution_data.hpp"
#include "host/model/formula.hpp"
#include "host/model/module_identity.hpp"
#include "host/runtime/module_call.hpp"

namespace host {

struct FieldMismatch {
  std::string field;        // "fuel_used", "solution_texts[1]", ...
  std::string certificate;  // the certificate's value, as JSON (cut short when long)
  std::string other;        // the value found in `source`
  std::string source = "this run";

  // "<field>: certificate <value>, <source> <value>"
  std::string text() const;
};

// The challenge's identity: num_variables, num_clauses and clauses_sha256 of
// `formula`, against the certificate's.
std::vector<FieldMismatch> check_challenge(const SolutionData& certificate, const Formula& formula);

// The recordings as the certificate states them: every solution text has
// num_variables values and the digest that solution_sha256 gives for it, and
// `satisfies` is what the last recording does on `formula`.  Without solution
// texts there is nothing to check here.
std::vector<FieldMismatch> check_recordings(const SolutionData& certificate, const Formula& formula);

// Every field of a re-run against the certificate, but the module's identity
// and the tool version (see module_refusal and identity_notes).  Solution
// texts are compared by their decoded values; when either side has none, the
// digests alone compare the recordings.  When either run was ended by its
// time limit, the comparison stops after the outcome.
std::vector<FieldMismatch> compare_runs(const SolutionData& certificate, const SolutionData& rerun);

// Why a re-run by `module` cannot stand for the certificate's run: another
// build, both digests named.  Nothing when the digests agree.
std::optional<std::string> module_refusal(const SolutionData& certificate, const ModuleIdentity& module);

// A certificate naming the module's digest but another architecture: the
// digest fixes the build, and so the machine it was built for; such a
// certificate is malformed.  Nothing when they fit or the digests differ.
std::optional<std::string> architecture_contradiction(const SolutionData& certificate, const ModuleIdentity& module);

// The differences in who made the runs (module, architecture, tool version),
// as lines to show; none of them is a mismatch of the run.
std::vector<std::string> identity_notes(const SolutionData& certificate, const SolutionData& rerun);

// The call options that repeat the certificate's run, without its time limit
// (rerun_check.hpp says why).  The hyperparameter text
// is not in the certificate, only its digest: `hyperparameters` must be given
// exactly when the certificate names one, and match it; a HostError says
// what is missing or wrong.
CallOptions rerun_call_options(const SolutionData& certificate, const std::optional<std::string>& hyperparameters);

}  // namespace host
