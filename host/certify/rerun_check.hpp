// The verdict on one certificate from its re-run.  A re-run never has the
// certificate's time limit (the fuel budget bounds it, and the limit would
// make the verdict depend on the machine's speed); a cap of the checker's own
// (verify/replay --timeout) may stop it, and a re-run so stopped proves
// nothing either way.
//   - A certificate its time limit did not end (completed, out_of_fuel, ...)
//     must match the re-run in every field.
//   - One it ended (timed_out) must have the re-run's inputs, and its
//     recordings must be the re-run's first recordings, in order: the run
//     was the same run, stopped early.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/certify/certificate_check.hpp"
#include "host/formats/solution_data.hpp"

namespace host {

enum class RerunVerdict { agrees, disagrees, not_checked };

struct RerunCheck {
  RerunVerdict verdict = RerunVerdict::agrees;
  std::vector<FieldMismatch> mismatches;  // when it disagrees
  bool prefix_only = false;               // a timed_out certificate: inputs and recordings compared
};

// `cap` is the checker's own limit on the re-run, when it set one.
RerunCheck check_rerun(const SolutionData& certificate, const SolutionData& rerun, std::optional<double> cap);

// What check_rerun compares, for the output: "every field" or the prefix rule.
inline constexpr char kComparedEveryField[] =
    "every field of the re-run (made without the certificate's time limit; the fuel budget bounds it)";
inline constexpr char kComparedPrefix[] =
    "the inputs, and the recordings as the first recordings of the re-run, in order (the certificate's run was "
    "ended by its time limit; the re-run was made without it)";

}  // namespace host
