#include "host/results/compare_flags.hpp"

#include <algorithm>

namespace host {

const char* flag_name(FlagKind kind) {
  switch (kind) {
    case FlagKind::recordings:
      return "recordings differ";
    case FlagKind::fuel:
      return "fuel differs";
    case FlagKind::signature:
      return "signature differs";
  }
  return "";
}

std::vector<RunFlag> compare_flags(const Comparison& comparison, bool same_build) {
  std::vector<RunFlag> flags;
  for (std::size_t r = 0; r < comparison.rows.size(); ++r) {
    const JoinedRow& row = comparison.rows[r];
    const ComparedRun* first = row.runs[0];
    if (first == nullptr) continue;
    for (std::size_t b = 1; b < row.runs.size(); ++b) {
      const ComparedRun* other = row.runs[b];
      if (other == nullptr || first->seed.empty() || other->seed != first->seed) continue;
      if (other->hyperparameters_sha256 != first->hyperparameters_sha256) continue;
      if (first->facts.outcome != "completed" || other->facts.outcome != "completed") continue;
      if (first->solutions != other->solutions) flags.push_back({r, b, FlagKind::recordings});
      const bool metered = comparison.batches[0].metered && comparison.batches[b].metered;
      if (!same_build || !metered || first->target_architecture != other->target_architecture) continue;
      if (first->raw_fuel_used != other->raw_fuel_used) flags.push_back({r, b, FlagKind::fuel});
      if (first->runtime_signature != other->runtime_signature) flags.push_back({r, b, FlagKind::signature});
    }
  }
  std::stable_sort(flags.begin(), flags.end(), [](const RunFlag& a, const RunFlag& b) {
    return (a.kind == FlagKind::recordings) > (b.kind == FlagKind::recordings);
  });
  return flags;
}

std::vector<std::string> flags_by_row(const Comparison& comparison, const std::vector<RunFlag>& flags) {
  std::vector<std::string> texts(comparison.rows.size());
  for (const RunFlag& flag : flags) {
    std::string& text = texts[flag.row];
    text += (text.empty() ? "" : "; ") + comparison.batches[flag.batch].label + ": " + flag_name(flag.kind);
  }
  return texts;
}

}  // namespace host
