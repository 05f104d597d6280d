#include "host/certify/rerun_check.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace host {

RerunCheck check_rerun(const SolutionData& certificate, const SolutionData& rerun, std::optional<double> cap) {
  RerunCheck check;
  if (cap && rerun.outcome == "timed_out") {
    check.verdict = RerunVerdict::not_checked;
    return check;
  }
  // The re-run's time limit is the checker's choice, not a claim to compare.
  SolutionData compared = rerun;
  compared.time_limit_seconds = certificate.time_limit_seconds;
  if (certificate.outcome == "timed_out") {
    check.prefix_only = true;
    // compare_runs stops after the outcome of a timed-out run: the inputs.
    compared.outcome = certificate.outcome;
    check.mismatches = compare_runs(certificate, compared);
    const auto& mine = certificate.solution_sha256;
    const auto& theirs = rerun.solution_sha256;
    if (mine.size() > theirs.size()) {
      check.mismatches.push_back({"solution_sha256", fmt::format("{} recordings", mine.size()),
                                  fmt::format("{} recordings", theirs.size()), "the re-run without a time limit made"});
    }
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
      if (mine[i] != theirs[i]) {
        check.mismatches.push_back({fmt::format("solution_sha256[{}]", i), "\"" + mine[i] + "\"",
                                    "\"" + theirs[i] + "\"", "the re-run's recording"});
      }
    }
    if (certificate.solutions && rerun.solutions) {
      const auto& texts = *certificate.solutions;
      const auto& rerun_texts = *rerun.solutions;
      for (std::size_t i = 0; i < std::min(texts.size(), rerun_texts.size()); ++i) {
        if (texts[i] != rerun_texts[i]) {
          check.mismatches.push_back({fmt::format("solution_texts[{}]", i), "its recording", "another recording",
                                      "the re-run's recording is"});
        }
      }
    }
  } else {
    check.mismatches = compare_runs(certificate, compared);
  }
  check.verdict = check.mismatches.empty() ? RerunVerdict::agrees : RerunVerdict::disagrees;
  return check;
}

}  // namespace host
