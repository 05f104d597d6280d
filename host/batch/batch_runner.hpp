// Runs the challenges of a batch in worker processes, at most `jobs` runs at
// once, and collects one result line per run.
//
// The workers are forks of the tool made before the batch starts (they
// inherit the loaded module and the plan): building challenges (generating
// a track's instance, or laying out a file's formula) and making the calls
// are spread over the CPUs, leaving the tool itself only the writing of
// result lines.  How a run is kept apart from the next (isolation.hpp):
//   run     the worker runs each challenge through start_call_in_child, so
//           whatever ends the call, fuel exhaustion, a refused allocation, a
//           crash, a limit, ends only that run's process; the worker
//           records how and takes the next challenge.
//   worker  the worker makes the call itself (worker_call.hpp), on a fresh
//           thread, run after run.  A call that ends the process takes the
//           worker with it; a fresh worker in its place makes that run's
//           line from what the ended one streamed (worker_frames.hpp: the
//           solutions as they were recorded, the figures at exit, the limit
//           it reached, and what the module wrote), as a worker makes a
//           child's line from what the child sent.  A call that leaves the
//           ledger unclean (a live block, a release that matched nothing)
//           is reported as such in its line, and its worker is replaced.
// Each worker and its runs form a process group of their own, so Ctrl-C on
// a terminal reaches only the tool; they end with the process that forked
// them, so nothing outlives a tool killed with SIGKILL.  The workers' side is
// batch_worker.*, the pool of them worker_pool.*, the making of lines
// run_lines.*; here the tool's side: handing out runs, taking the lines.
//
// Every run gets its line whatever happens to it.  A challenge that cannot
// be built (a refused allocation, say) is that run's failure line, written
// by the worker.  A worker that dies takes only its current run, whose line
// the tool writes without building the challenge itself, and a new worker
// takes its place; runs that no worker is left for are recorded as not run.
//
// Result lines are written as runs finish (so their order varies; each names
// its challenge's index in the batch), one JSON object each: the keys of
// `sat-host solve --json` and after them
//   index  the challenge's position in the whole batch,
//   track  the track text,
//   run    k, the run number within the track or file,
//   file   the file of a file challenge, or null,
//   solved whether a recorded solution satisfies every clause,
// the certificate's keys that these lack (run_certificate.hpp), so that
// each line can be checked by `sat-host replay`, and then the members of
// BatchOptions::line_keys (the batch's identity and how it was made), with
// `solutions` trimmed as BatchOptions::solutions_kept asks.
//
// SIGINT or SIGTERM stops the batch: no new run starts and the running ones
// are awaited and recorded.  A second signal kills them; runs killed so never
// finished and are left out.  So is a run whose process (or worker) SIGINT,
// SIGTERM or SIGHUP ended: those come from outside, as when a scheduler
// cancels a job and signals all its processes, and are no result of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/batch/batch_plan.hpp"
#include "host/batch/default_isolation.hpp"
#include "host/batch/isolation.hpp"
#include "host/batch/progress.hpp"
#include "host/batch/result_file.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/results/summary.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

struct BatchOptions {
  unsigned jobs = 1;
  CallOptions call;
  // Refuse the module's allocations beyond this many live bytes: set in each
  // run's process only, so that building the challenge is never refused.
  std::optional<std::uint64_t> memory_limit;
  ProgressStyle progress = ProgressStyle::none;
  ResultFile* results = nullptr;                   // where the result lines go, when given
  std::vector<std::string>* kept_lines = nullptr;  // and where they are also kept, when given
  // Members added to every result line (the batch's identity, say).
  nlohmann::ordered_json line_keys = nlohmann::ordered_json::object();
  CertificateInputs certificate;  // what every line states beyond its run
  // Called with every line as it is recorded, for callers that read the
  // lines themselves (replay).
  std::function<void(const std::string& line)> on_line;
  // The recorded solutions a line keeps as text (each keeps their digests).
  SolutionsKept solutions_kept = SolutionsKept::all;
  // With --pin: worker i runs on CPU pinned_cpus[i] alone (one per worker,
  // at least `jobs` of them); empty, the workers run wherever the process
  // may.
  std::vector<int> pinned_cpus;
  // How runs are kept apart (isolation.hpp); batch_isolation says which form
  // the batch then runs in, and every line names it as `isolate`.
  Isolation isolate = kDefaultIsolation;
};

struct BatchOutcome {
  std::vector<RunFacts> runs;     // every finished run, in finishing order
  std::uint64_t interrupted = 0;  // started, then ended by a stop signal or a second signal: no line
  std::uint64_t not_started = 0;
  bool stopped = false;  // a signal stopped the batch
  int stop_signal = 0;   // the one that did (SIGINT, SIGTERM)
  // Writing a result line failed: no new run started after it, and the runs
  // whose lines could not be written are left out of `runs`.
  bool write_failed = false;
  std::uint64_t unwritten = 0;
};

BatchOutcome run_batch(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options);

// The result line of one challenge, run in a child process from the calling
// process (what each worker does when every run has a process of its own).
std::string run_challenge_line(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                               std::optional<std::uint64_t> memory_limit = std::nullopt,
                               const CertificateInputs& certificate = {});

}  // namespace host
