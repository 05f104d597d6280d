// `sat-host verify --certificate FILE`: checks one run's certificate.
//
//  1. The certificate is read strictly (a malformed one: exit 2).
//  2. The module must be the certificate's build (same module_sha256), unless
//     any_module is set: otherwise the check is refused (exit 2), naming both
//     digests.
//  3. The challenge comes from the DIMACS or challenge file given, or is
//     generated again from the certificate's track and seed; with neither
//     there is nothing to run (exit 2).  Its num_variables, num_clauses and
//     clauses_sha256 must be the certificate's, and a file given for a
//     generated challenge must be what the track generates; a challenge that
//     differs ends the check there (exit 1).
//  4. Every solution text must decode to num_variables values with the digest
//     that solution_sha256 states, and `satisfies` must hold of the last one.
//  5. The module runs again in a child process with the certificate's seed,
//     budget and inputs, but without its time limit, and the re-run is
//     compared with the claimed run as rerun_check.hpp says: every field, or
//     for a run its time limit ended, the inputs and the recordings as the
//     re-run's first ones.
// Each disagreement is printed as "<field>: certificate <value>, this run
// <value>"; exit 0 when none, 1 otherwise, 3 when `timeout` stopped the
// re-run (not checked).  A different module build (with
// any_module) or tool version is noted, and is no disagreement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/model/default_limits.hpp"

namespace host {

struct CertificateCheckRequest {
  std::string certificate;  // the certificate file
  std::string module_path;
  std::string cnf;  // at most one of cnf and challenge
  std::string challenge;
  std::optional<std::string> hyperparameters;
  bool any_module = false;
  std::optional<double> timeout;  // the checker's own cap on the re-run
  // The most bytes a generated challenge may need before it is built
  // (challenge_size.hpp).
  std::uint64_t size_bound = kDefaultMemoryLimit;
  std::string tool_version;  // this tool's, for the re-run's certificate
};

// The exit status as above.  A HostError for a malformed certificate or a
// missing or unreadable input (the caller's exit 2).
int verify_certificate(const CertificateCheckRequest& request, std::FILE* out);

}  // namespace host
