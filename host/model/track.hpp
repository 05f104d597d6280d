// A track: the shape of the generated challenges of one kind, as the host
// plans, prints and summarises them (host/formats/track_text.hpp is its text
// form).  host/generator hands it to the module's generator.
#pragma once

#include <cstdint>

namespace host {

struct Track {
  std::uint64_t num_variables = 0;
  // Clauses per 1000 variables: the clause count is
  // floor(num_variables * permille / 1000), computed in double arithmetic.
  std::uint32_t clauses_to_variables_permille = 0;

  bool operator==(const Track&) const = default;
};

}  // namespace host
