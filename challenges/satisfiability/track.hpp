// Track: the instance-size parameters from which generate_instance builds a
// challenge.  It is the generator's input only and never crosses the module
// boundary.
#pragma once

#include <cstdint>

namespace challenges::satisfiability {

struct Track {
  std::uint64_t num_variables = 0;
  // Clauses per 1000 variables: the clause count is
  // floor(num_variables * permille / 1000), computed in double arithmetic.
  std::uint32_t clauses_to_variables_permille = 0;

  bool operator==(const Track&) const = default;
};

}  // namespace challenges::satisfiability
