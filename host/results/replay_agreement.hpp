// The agreement lines of a replay (`sat-host replay ... --out FILE.jsonl`):
// one JSON object per replayed run, naming the run's `index` in the batch,
// whether it `agrees` with its result line, and its `mismatches`, one per
// field that differed (an object with "field", "certificate" and
// "this_run", or a plain text).  Of the other keys only the run's `seed` is
// read, so that the replay of another run at the same index is not shown as
// this one's.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ReplayAgreement {
  std::uint64_t index = 0;
  bool agrees = false;
  std::vector<std::string> mismatches;  // "field: certificate X, this run Y", or the text as given
  std::optional<std::string> seed;
  std::string origin;  // "file:line"
};

// Every non-blank line; a HostError naming `source` and the line for one
// that is not such an object.
std::vector<ReplayAgreement> read_replay_agreements(std::istream& in, const std::string& source);

}  // namespace host
