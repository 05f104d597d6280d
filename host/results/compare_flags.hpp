// What a comparison flags, run by run, against the first batch.  On an exact
// pair (the same solver seed) with the same hyperparameter digest where both
// runs completed, different recordings (solution_sha256) are a regression
// and come first.  Fuel and signature differences are flagged only when the
// user says the builds are the same (--same-build) and the lines name the
// same target architecture: other builds, placements and architectures
// differ in fuel by design.  A batch that is not metered has no fuel to flag.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/results/compare_join.hpp"

namespace host {

enum class FlagKind { recordings, fuel, signature };

struct RunFlag {
  std::size_t row = 0;    // into the comparison's rows
  std::size_t batch = 0;  // the batch that differs from the first
  FlagKind kind = FlagKind::recordings;
};

// "recordings differ", "fuel differs", "signature differs".
const char* flag_name(FlagKind kind);

// Every flag, the recordings' first, then by row.
std::vector<RunFlag> compare_flags(const Comparison& comparison, bool same_build);

// The flags of each row, in words ("B: recordings differ; C: fuel differs").
std::vector<std::string> flags_by_row(const Comparison& comparison, const std::vector<RunFlag>& flags);

}  // namespace host
