// The report of one run in the form SAT tooling parses: `c` comment lines
// with the run's figures and how it ended, then the answer.
//
//   s SATISFIABLE and the `v` lines of the last recording, exit status 10,
//       when that recording satisfies every clause, also when the run went on
//       and then ran out of fuel or crashed (the model is real; a `c` line
//       says what ended the run, with the signature when there is one);
//   s UNKNOWN, exit status 0, otherwise.
// A local search proves nothing, so the report never says UNSATISFIABLE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/model/exit_status.hpp"
#include "host/run_report/run_json.hpp"

namespace cli {

struct CompetitionReport {
  std::string text;                                  // the comments and the s line
  const std::vector<std::uint8_t>* model = nullptr;  // whose v lines follow, when SATISFIABLE
  int exit_status = host::kSuccessStatus;            // s UNKNOWN
};

CompetitionReport competition_report(const host::RunSubject& subject, const host::IsolatedRun& run);

// Writes the report to `out`, the v lines streamed from the recording.  When
// anything fails before the s line (memory for the comments, say), the
// output still ends with one: s UNKNOWN, and the status is then 0.
int write_competition_report(const host::RunSubject& subject, const host::IsolatedRun& run, std::FILE* out);

}  // namespace cli
