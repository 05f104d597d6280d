// `sat-host pack RESULTS.jsonl... -o BUNDLE`: one compressed tar holding the
// result lines and everything a replay of them needs (host/bundle/
// bundle_manifest.hpp): each challenge file a line names (a generated
// challenge needs only its track, which the line holds), the hyperparameter
// texts whose digests the lines hold, the module the lines name and its
// build facts when it has them.  The lines are checked as replay checks
// them; a line's file is read as replay reads it (confined to the root);
// the module must have the lines' digest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct PackRequest {
  std::vector<std::string> results;
  std::string out;
  std::string root = ".";
  std::string module_path;  // empty: the module the lines name
  std::vector<std::string> hyperparameter_texts;
  std::uint64_t cap = 0;  // the input cap on every file read
};

// Returns 0; a HostError for a line, a file or a module that cannot go in.
int run_pack(const PackRequest& request, std::FILE* out);

}  // namespace host
