// The challenges of a batch, in their fixed order, before any runs.
//
// Generated challenges: every track in the order given (--track first, then
// the sweep's tracks by ratio), each with runs k = 0 .. seeds - 1, seeded by
// derive_run_seed(base seed, track text, k).  File challenges: every file of
// the folder whose name ends in the folder kind's extension (.cnf for DIMACS,
// .json for challenge files), alone or followed by a compression suffix
// (.gz, .xz, .bz2, .zst), sorted by name byte by byte, each with runs
// k = 0 .. seeds - 1.  Run 0 of a file that carries a seed (a challenge file
// always does, a DIMACS file through a `c seed` line) uses that seed, so it
// is exactly the challenge that `sat-host solve` runs from the file; every
// other run uses derive_run_seed(base seed, file name, k), the file name
// taken without its compression suffix, so that a compressed copy of a file
// runs the same challenges.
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
#include <vector>

#include "host/model/track.hpp"
#include "host/model/formula.hpp"

namespace host {

enum class ChallengeSource { generated, dimacs_file, challenge_file };

struct PlannedChallenge {
  std::uint64_t index = 0;  // position in the whole batch
  ChallengeSource source = ChallengeSource::generated;
  std::string track;        // the track text (for a file: its `c track` line, or one made from its size)
  std::string file;         // path, for file challenges
  std::uint64_t run = 0;    // k: the run number within its track or file
  Seed seed{};
  std::shared_ptr<const Formula> formula;  // file challenges, once read (shared by the runs of one file)
};

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

// "K/N" with 0 <= K < N; a HostError otherwise.
Shard parse_shard(std::string_view text);

// The tracks of a sweep: num_variables n and every ratio FROM, FROM + STEP, ...
// up to TO (inclusive, within a rounding margin), each turned into the
// nearest whole number of clauses per 1000 variables.  A HostError when the
// text is not FROM:TO:STEP with 0 <= FROM <= TO and STEP > 0, or when two
// ratios round to the same track.
std::vector<Track> sweep_tracks(std::uint64_t num_variables, std::string_view ratios);

// A HostError unless the generator accepts the track (1 <= n <= 2^31 - 2).
void check_generator_track(const Track& track);

std::vector<PlannedChallenge> plan_generated(const std::vector<Track>& tracks, std::uint64_t seeds,
                                             const Seed& base_seed);

// The files of `folder` ending in `extension`, alone or followed by a
// compression suffix, sorted; a HostError when there
// are none or the folder cannot be read.
std::vector<std::string> folder_files(const std::string& folder, std::string_view extension);

// File challenges, not yet read: seeds derived for every run, the track empty.
std::vector<PlannedChallenge> plan_files(const std::vector<std::string>& files, ChallengeSource source,
                                         std::uint64_t seeds, const Seed& base_seed);

std::vector<PlannedChallenge> select_shard(std::vector<PlannedChallenge> plan, const Shard& shard);

// Reads every file that the plan names (once each, however many runs it has)
// and fills in formula, track and, for run 0, the file's own seed.  A
// HostError names the first file that cannot be read.
void read_planned_files(std::vector<PlannedChallenge>& plan);

// The track text that stands for a file's formula: n and the clause count
// per 1000 variables, rounded to the nearest.
std::string track_of_formula(const Formula& formula);

}  // namespace host
