// `sat-host replay RESULTS.jsonl`: re-runs the runs of a batch from its
// result lines and checks each against the certificate that its line holds.
//
// Every line of the file is read as a certificate (a line that is none is an
// error naming it, before anything runs).  All runs are replayed, or with a
// sample of K the K runs chosen by the sample rule below, in the order of the
// file.  A generated challenge is generated again from the line's
// generated_track and seed; a file challenge is read again from the line's
// `file` (.json: a challenge file, anything else DIMACS), relative to the
// working folder and confined to the root folder (host/batch/line_file.hpp).
// The runs go through the batch runner, in worker processes (`isolate` says
// whether each re-run has a process of its own), with the line's
// budget and inputs but without its time limit (a cap of the replay's own,
// `timeout`, may stop a re-run: that run is "not checked"), and each re-run
// is compared with its line as host/certify/rerun_check.hpp says: every
// field, or for a run its time limit ended, the inputs and the recordings as
// the re-run's first ones.  The output says which comparison was made for
// how many runs.
//
// Output: the sample rule when sampling, then one line per disagreement,
// "line N (index I): <field>: certificate <value>, this run <value>", and
// the total, "replay: A of R run(s) agree".  With an output file, one line
// per replayed run: its new result line with `index`, `run` and the batch's
// identity (`batch_id`, `batch_runs`, `shard`) as in the original, `isolate`
// (the form the re-runs ran in, which may differ from the original's) and
// three keys more,
//   replayed_line  the line's number in the results file (from 1),
//   agrees         whether every field agrees,
//   mismatches     one object {"field", "certificate", "this_run"} per
//                  disagreement (empty when it agrees),
// which `sat-host report` summarises like any batch, adding the agreement.
//
// Not-checked runs' lines carry `not_checked` (why) instead of `agrees`.
//
// Exit status 0 when every replayed run agrees, 1 when one disagrees, 3 when
// none disagrees but some were not checked, 2 for
// a line that is no certificate, an input that is missing (a challenge file,
// the hyperparameter text) or a certificate of another module build (unless
// any_module), 130 when a signal stopped the replay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/batch/default_isolation.hpp"
#include "host/batch/isolation.hpp"
#include "host/batch/progress.hpp"
#include "host/model/default_limits.hpp"

namespace host {

// How --sample K chooses: the K runs whose keys are smallest, the key of a
// run being the SHA-256 (as hex text) of "<sample seed>:<index>", decimal
// numbers, with the line's `index` (or, for a line without one, its number in
// the file less one).  The choice thus depends on the batch and the sample
// seed only, never on the order in which the lines were written.
inline constexpr char kReplaySampleRule[] =
    "the K runs with the smallest SHA-256 hex digests of \"<sample seed>:<index>\" (decimal)";

std::string replay_sample_key(std::uint64_t sample_seed, std::uint64_t index);

struct ReplayRequest {
  std::string results;  // the results file
  std::string root;     // the folder file challenges must lie in (line_file.hpp); empty: the working folder
  std::string module_path;
  std::optional<std::uint64_t> sample;
  std::uint64_t sample_seed = 0;
  unsigned jobs = 1;
  Isolation isolate = kDefaultIsolation;  // how the re-runs are kept apart (isolation.hpp)
  std::string out;                        // agreement lines, when not empty
  std::optional<std::string> hyperparameters;
  bool any_module = false;
  std::optional<double> timeout;                   // the cap on each re-run (never the lines' own time limits)
  std::uint64_t size_bound = kDefaultMemoryLimit;  // the most bytes a generated challenge may need
  ProgressStyle progress = ProgressStyle::none;
  std::string tool_version;  // this tool's, for the new lines
  // A bundle's replay: messages name the results as `shown_results`, and
  // every line's `file` is read from its copy here (under `root`), never
  // from the name itself.
  std::string shown_results;
  std::map<std::string, std::string> bundled_files;
};

// Prints to `out` and returns the exit status above; a HostError for the
// cases of status 2.
int run_replay(const ReplayRequest& request, std::FILE* out);

}  // namespace host
