// A whole batch as `sat-host bench` runs it: plan the challenges, take this
// shard's share, run them in worker processes, write the result lines, print
// the summary and draw the plot.  Kept apart from the command line so that
// other commands (the demo) can run a batch of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/batch_plan.hpp"
#include "host/batch/default_isolation.hpp"
#include "host/batch/isolation.hpp"
#include "host/batch/progress.hpp"
#include "host/batch/result_file.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/track.hpp"
#include "host/results/summary.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_call.hpp"

namespace host {

struct BenchRequest {
  std::string module_path;
  std::vector<Track> tracks;            // generated challenges, in this order
  std::vector<FileSource> cnf_sources;  // or DIMACS files: named, listed or of folders, in this order
  std::string challenge_dir;            // or every .json challenge file of a folder
  std::uint64_t seeds = 1;
  Seed base_seed{};
  Shard shard;
  unsigned jobs = 1;
  std::string jobs_reason;                // where the number of jobs came from, for the header
  bool pin = false;                       // each worker on a CPU of its own (at most the allowed CPUs)
  CallOptions call;                       // with the limits of each run and their scope
  Isolation isolate = kDefaultIsolation;  // how runs are kept apart, as asked (isolation.hpp)
  std::optional<std::uint64_t> memory_limit = kDefaultMemoryLimit;  // on the module's live bytes; none when empty
  bool unwind_on_alloc_failure = false;
  ProgressStyle progress = ProgressStyle::lines;
  std::string out;                                     // result lines, when not empty
  ExistingResults existing = ExistingResults::refuse;  // what to do with an --out that has lines
  std::string plot;                                    // .png or .svg, when not empty
  std::string html;  // the page of the batch (host/results/html_report.hpp), when not empty
  bool with_times = true;
  std::optional<GroupBy> group_by;  // rows of the summary; default_group_by when not given
  std::string csv;                  // the summary as CSV, when not empty
  std::string runs_csv;             // one CSV row per run, when not empty
  SolutionsKept solutions_kept = SolutionsKept::all;
  // Members added to every result line: how the batch was made (the tool,
  // the host, the start time, the command line); the batch adds the
  // module's digest, module_sha256.
  nlohmann::ordered_json provenance = nlohmann::ordered_json::object();
  std::string tool_version;  // what every line names as its tool
};

// Runs the batch, printing to `out`: the seed rule, the batch's shape and
// identity, the jobs, the limits, how runs are kept apart (batch_isolation:
// the form asked for, or a process per run where a resident-set limit needs
// one) and the machine, then the summary block.  Every line names that form
// as `isolate`, beside the provenance: it is no part of the batch identity,
// so a file written in one form resumes in the other.
// With `pin`, more jobs than allowed CPUs, or a CPU that cannot be set, is
// a HostError before anything runs.  Every check (the plan, the input files,
// the module, the plot's name and gnuplot) comes before the result file is
// opened, so a refused request leaves an existing file as it was.  Returns
// the exit status: 0; 128 + the signal that stopped the batch (130 for
// SIGINT, 143 for SIGTERM; the results so far are written and summarised all
// the same); kWriteFailedStatus
// when a result line could not be written (no run starts after that, the
// file keeps its whole lines and the summary covers them).  A HostError for
// a bad request or input file before anything runs; a HostError for the
// plot after the summary is printed.  The page is made from the result file
// when there is one (all its lines), else from the lines of this run.
int run_bench(const BenchRequest& request, std::FILE* out);

}  // namespace host
