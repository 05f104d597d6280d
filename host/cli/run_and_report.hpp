// Running one challenge through the module and reporting it, as solve and
// demo --single do.
#pragma once

#include <string>

#include "host/model/formula.hpp"
#include "host/model/run_result.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/isolated_call.hpp"

namespace cli {

// One challenge to run and how to report it.
struct RunRequest {
  std::string module_path;
  const host::Formula* formula = nullptr;
  host::Seed seed{};
  host::CallOptions call;
  bool json = false;
  bool competition = false;                                       // the SAT competition's form instead of the summary
  bool in_process = false;                                        // call in the tool's own process instead of a child
  bool list_solutions = false;                                    // the summary shows every recorded solution
  host::SolutionsKept solutions_kept = host::SolutionsKept::all;  // of the JSON report
  double parse_seconds = 0;  // from main to reading the challenge (the command line), for phase_seconds
  double read_seconds = 0;   // how long reading the challenge took, for phase_seconds
  // The tool's CPU seconds when reading began: with the run's limit scope,
  // what it spent since counts against --cpu-limit.
  double cpu_at_read_start = 0;
};

// Runs the request and prints its report (JSON, or the summary after the
// module's own output); returns the tool's exit status for it, and the run
// itself through `run_out` when given.
int run_and_report(const RunRequest& request, host::IsolatedRun* run_out = nullptr);

}  // namespace cli
