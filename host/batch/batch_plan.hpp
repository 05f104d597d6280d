// The challenges of a batch, in their fixed order, before any runs.
//
// Generated challenges: every track in the order given (--track first, then
// the sweep's tracks by ratio), each with runs k = 0 .. seeds - 1, seeded by
// derive_run_seed(base seed, track text, k).  File challenges: every file in the order
// gather_batch_files gives them (host/batch/batch_files.hpp), each with runs
// k = 0 .. seeds - 1.  Run 0 of a file that carries a seed (a challenge file
// always does, a DIMACS file through a `c seed` line) uses that seed, so it
// is exactly the challenge that `sat-host solve` runs from the file; every
// other run uses derive_run_seed(base seed, file name, k), the file's name
// relative to where it came from (for a file directly in the folder, its base
// name) taken without its compression suffix, so that a compressed copy of a
// file runs the same challenges.
//
// Challenge i of the batch (counting from 0 in this order) belongs to shard
// K of N when i mod N = K.  The index stays the one of the whole batch, so
// the results of all shards together are the results of the unsharded batch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/batch/batch_files.hpp"
#include "host/model/formula.hpp"
#include "host/model/track.hpp"
#include "host/results/shard.hpp"

namespace host {

enum class ChallengeSource { generated, dimacs_file, challenge_file };

struct PlannedChallenge {
  std::uint64_t index = 0;  // position in the whole batch
  ChallengeSource source = ChallengeSource::generated;
  std::string track;        // the track text; for a file only its own `c track` line, else empty
  std::string file;         // path, for file challenges
  std::string file_name;    // for file challenges: the name seeds derive from (host/batch/batch_files.hpp)
  std::string file_origin;  // for file challenges: where the file came from, named short
  std::uint64_t run = 0;    // k: the run number within its track or file
  // The track's or file's position in the plan (index = instance * seeds +
  // run); unknown for a replayed line that did not state it.
  std::optional<std::uint64_t> instance;
  Seed seed{};
  std::shared_ptr<const Formula> formula;  // file challenges, once read (shared by the runs of one file)
  // Why the file could not be read (its runs get failure lines); empty when it was.
  std::string unreadable;
};

// The tracks of a sweep: num_variables n and every ratio FROM, FROM + STEP, ...
// up to TO (inclusive, within a rounding margin), each turned into the
// nearest whole number of clauses per 1000 variables.  A HostError when the
// text is not FROM:TO:STEP with 0 <= FROM <= TO and STEP > 0, or when two
// ratios round to the same track.
std::vector<Track> sweep_tracks(std::uint64_t num_variables, std::string_view ratios);

// A HostError unless the generator accepts the track (1 <= n <= 2^31 - 2).
void check_generator_track(const Track& track);

// The runs of a batch, produced one at a time: nothing is held per run, so a
// plan of 2^64 - 1 runs takes no more memory than one of a single run.  The
// plan holds the tracks or files, the seeds and the shard's selection; run
// number `position` of the selection is worked out when asked for.
class BatchPlan {
 public:
  // Every track in order, `seeds` runs each.  A HostError for a track the
  // generator refuses, a track given twice or more runs than 2^64 - 1.
  static BatchPlan generated(const std::vector<Track>& tracks, std::uint64_t seeds, const Seed& base_seed);
  // Every file in order, `seeds` runs each; the files are read by read_files().
  static BatchPlan files(std::vector<BatchFile> files, ChallengeSource source, std::uint64_t seeds,
                         const Seed& base_seed);

  // The runs given, one by one, in this order (a replay's, each from its
  // result line): no shard or skip applies, and files are read already.
  static BatchPlan listed(std::vector<PlannedChallenge> runs);

  // Keeps only the runs of `shard` (index i with i mod N = K).
  void select_shard(const Shard& shard);
  // Leaves out the runs of these batch indices (already recorded, say).
  void skip(std::vector<std::uint64_t> indices);

  // Reads every file that a selected run names, once each; a HostError names
  // the first that cannot be read.
  void read_files();

  // The most variables and the most clauses of any challenge of the plan
  // (a generated track's clause count rounded up; files once read).
  std::pair<std::uint64_t, std::uint64_t> largest_challenge() const;

  std::uint64_t whole() const { return whole_; }  // runs of the whole batch
  std::uint64_t size() const;                     // runs selected
  bool empty() const { return size() == 0; }
  // The selected run at `position` (0 <= position < size()), in batch order.
  PlannedChallenge at(std::uint64_t position) const;
  PlannedChallenge operator[](std::uint64_t position) const { return at(position); }

 private:
  struct FileContents {
    std::shared_ptr<const Formula> formula;
    std::string track;
    std::optional<Seed> seed;
    std::string unreadable;  // why the file could not be read, when it could not
  };

  std::uint64_t shard_runs() const;  // runs in the shard, before skipping

  ChallengeSource source_ = ChallengeSource::generated;
  std::vector<std::string> names_;      // track texts, or file paths
  std::vector<BatchFile> files_;        // the files, for file challenges
  std::vector<FileContents> contents_;  // per file, once read
  std::uint64_t seeds_ = 1;
  Seed base_seed_{};
  std::uint64_t whole_ = 0;
  Shard shard_;
  std::vector<std::uint64_t> skipped_;                   // shard positions, sorted, distinct
  std::optional<std::vector<PlannedChallenge>> listed_;  // a plan of runs given one by one
};

}  // namespace host
