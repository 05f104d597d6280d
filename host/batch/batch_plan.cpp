#include "host/batch/batch_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <set>

#include <fmt/format.h>

#include "host/batch/run_seed.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/compressed_input.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {
namespace {

constexpr std::uint64_t kMaxSweepTracks = 100000;

// The fixed format stops at an exponent, so 1e3 fails the end test. from_chars does read inf and
// nan, which isfinite() then refuses.
std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<Track> sweep_tracks(std::uint64_t num_variables, std::string_view ratios) {
  const std::string shown = "--ratios " + std::string(ratios);
  const std::size_t first = ratios.find(':');
  const std::size_t second = first == std::string_view::npos ? first : ratios.find(':', first + 1);
  if (second == std::string_view::npos) throw HostError(shown + ": expected FROM:TO:STEP, e.g. 3.5:5.0:0.25");
  const auto from = parse_decimal(ratios.substr(0, first));
  const auto to = parse_decimal(ratios.substr(first + 1, second - first - 1));
  const auto step = parse_decimal(ratios.substr(second + 1));
  if (!from || !to || !step) throw HostError(shown + ": FROM, TO and STEP must be decimal numbers, e.g. 3.5:5.0:0.25");
  if (*from < 0 || *to < *from || *step <= 0) throw HostError(shown + ": expected 0 <= FROM <= TO and STEP > 0");
  const double margin = *step * 1e-6;
  if ((*to - *from) / *step > static_cast<double>(kMaxSweepTracks)) {
    throw HostError(fmt::format("{}: more than {} ratios", shown, kMaxSweepTracks));
  }
  std::vector<Track> tracks;
  for (std::uint64_t i = 0;; ++i) {
    const double ratio = *from + static_cast<double>(i) * *step;
    if (ratio > *to + margin) break;
    const double permille = std::round(ratio * 1000);
    if (permille > 4294967295.0) throw HostError(shown + ": a ratio above 4294967.295 clauses per variable");
    const Track track{num_variables, static_cast<std::uint32_t>(permille)};
    if (!tracks.empty() && tracks.back() == track) {
      throw HostError(shown + ": ratios closer than 0.001 give the same track twice");
    }
    tracks.push_back(track);
  }
  return tracks;
}

void check_generator_track(const Track& track) {
  constexpr std::uint64_t kMaxVariables = (std::uint64_t{1} << 31) - 2;
  if (track.num_variables == 0 || track.num_variables > kMaxVariables) {
    throw HostError(
        fmt::format("track {}: the generator needs 1 <= num_variables <= {}", format_track_text(track), kMaxVariables));
  }
}

namespace {

// Reads one file of a plan: its formula, its track text and its own seed.
std::shared_ptr<const Formula> read_plan_file(const std::string& file, ChallengeSource source, std::string& track,
                                              std::optional<Seed>& seed) {
  if (source == ChallengeSource::dimacs_file) {
    DimacsInstance instance;
    try {
      instance = read_dimacs_file(file);
    } catch (const DimacsError& error) {
      throw HostError(error.what());
    }
    seed = instance.seed;
    // A file's run names a track only when the file names its own; its size
    // is in num_variables and num_clauses.
    try {
      track = instance.track ? format_track_text(parse_track_text(*instance.track)) : std::string();
    } catch (const TrackTextError& error) {
      throw HostError(file + ": the `c track` line: " + error.what());
    }
    return std::make_shared<const Formula>(std::move(instance.formula));
  }
  ChallengeFile read = read_challenge_file(file);
  seed = read.seed;
  track.clear();
  return std::make_shared<const Formula>(std::move(read.formula));
}

// names × seeds, or a HostError when that is more runs than 2^64 - 1.
std::uint64_t count_runs(std::size_t names, std::uint64_t seeds) {
  if (names != 0 && seeds > UINT64_MAX / names) {
    throw HostError(fmt::format("{} x {} runs: more than 2^64 - 1", names, seeds));
  }
  return static_cast<std::uint64_t>(names) * seeds;
}

}  // namespace

// A repeated track is refused because a run's seed derives from the track text: the second copy
// would only repeat the runs of the first.
BatchPlan BatchPlan::generated(const std::vector<Track>& tracks, std::uint64_t seeds, const Seed& base_seed) {
  BatchPlan plan;
  std::set<std::string> seen;
  for (const Track& track : tracks) {
    check_generator_track(track);
    std::string text = format_track_text(track);
    if (!seen.insert(text).second) throw HostError("track " + text + " is given twice");
    plan.names_.push_back(std::move(text));
  }
  plan.seeds_ = seeds;
  plan.base_seed_ = base_seed;
  plan.whole_ = count_runs(plan.names_.size(), seeds);
  return plan;
}

BatchPlan BatchPlan::files(std::vector<BatchFile> files, ChallengeSource source, std::uint64_t seeds,
                           const Seed& base_seed) {
  BatchPlan plan;
  plan.source_ = source;
  for (const BatchFile& file : files) plan.names_.push_back(file.path);
  plan.files_ = std::move(files);
  plan.contents_.resize(plan.names_.size());
  plan.seeds_ = seeds;
  plan.base_seed_ = base_seed;
  plan.whole_ = count_runs(plan.names_.size(), seeds);
  return plan;
}

// Such a plan takes no notice of shards or skipped runs: size() and at() answer from the list
// alone.
BatchPlan BatchPlan::listed(std::vector<PlannedChallenge> runs) {
  BatchPlan plan;
  plan.whole_ = runs.size();
  plan.listed_ = std::move(runs);
  return plan;
}

// The skipped entries are positions within the old shard and would mean other runs in the new one,
// so they are dropped; skip() has to come after this.
void BatchPlan::select_shard(const Shard& shard) {
  shard_ = shard;
  skipped_.clear();
}

// For shard 1/4, index 9 is kept as position 2, while index 8 belongs to another shard and is
// ignored. Calls add up. The list must stay sorted and free of repeats, since size() subtracts its
// length and at() searches it by halves.
void BatchPlan::skip(std::vector<std::uint64_t> indices) {
  for (const std::uint64_t index : indices) {
    if (index < whole_ && index % shard_.count == shard_.index) skipped_.push_back(index / shard_.count);
  }
  std::sort(skipped_.begin(), skipped_.end());
  skipped_.erase(std::unique(skipped_.begin(), skipped_.end()), skipped_.end());
}

// Of 10 runs, shard 1/4 owns 1, 5 and 9: (10 - 1 - 1) / 4 + 1 = 3. The early 0 keeps the unsigned
// subtraction from wrapping when there are fewer runs than shards.
std::uint64_t BatchPlan::shard_runs() const {
  return whole_ <= shard_.index ? 0 : (whole_ - shard_.index - 1) / shard_.count + 1;
}

std::uint64_t BatchPlan::size() const { return listed_ ? listed_->size() : shard_runs() - skipped_.size(); }

void BatchPlan::read_files() {
  if (listed_ || source_ == ChallengeSource::generated) return;
  for (std::size_t f = 0; f < names_.size(); ++f) {
    // Whether one of the file's runs f * seeds + k is in the shard: with fewer
    // seeds than shards, only some files are.
    bool selected = seeds_ >= shard_.count;
    for (std::uint64_t k = 0; !selected && k < seeds_; ++k) {
      selected = (f * seeds_ + k) % shard_.count == shard_.index;
    }
    if (!selected || contents_[f].formula || !contents_[f].unreadable.empty()) continue;
    // A file that cannot be read costs only its own runs.
    try {
      contents_[f].formula = read_plan_file(names_[f], source_, contents_[f].track, contents_[f].seed);
    } catch (const HostError& error) {
      contents_[f].unreadable = error.what();
    } catch (const std::bad_alloc&) {
      contents_[f].unreadable = names_[f] + ": not enough memory to hold its formula";
    }
  }
}

// The two maxima are taken separately and may come from different challenges. For a plan of files
// only loaded ones count, so read_files() comes first.
std::pair<std::uint64_t, std::uint64_t> BatchPlan::largest_challenge() const {
  std::uint64_t variables = 0;
  std::uint64_t clauses = 0;
  if (listed_) {
    for (const PlannedChallenge& run : *listed_) {
      if (run.formula) {
        variables = std::max(variables, run.formula->num_variables);
        clauses = std::max(clauses, run.formula->num_clauses());
      } else if (run.source == ChallengeSource::generated) {
        const Track track = parse_track_text(run.track);
        variables = std::max(variables, track.num_variables);
        clauses = std::max(clauses, generated_clause_count(track));
      }
    }
  } else if (source_ == ChallengeSource::generated) {
    for (const std::string& text : names_) {
      const Track track = parse_track_text(text);
      // The product can exceed 64 bits, hence the wider type. Adding 999 rounds up: 3 variables at
      // 4250 permille give 12.75, so 13 clauses.
      const unsigned __int128 count =
          (static_cast<unsigned __int128>(track.num_variables) * track.clauses_to_variables_permille + 999) / 1000;
      variables = std::max(variables, track.num_variables);
      clauses = std::max(clauses, count > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(count));
    }
  } else {
    for (const FileContents& contents : contents_) {
      if (!contents.formula) continue;
      variables = std::max(variables, contents.formula->num_variables);
      clauses = std::max(clauses, contents.formula->num_clauses());
    }
  }
  return {variables, clauses};
}

PlannedChallenge BatchPlan::at(std::uint64_t position) const {
  if (listed_) return listed_->at(position);
  // The position-th shard position that is not skipped: skipped_[j] - j
  // counts the unskipped ones before skipped_[j].
  std::size_t low = 0;
  std::size_t high = skipped_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (skipped_[middle] - middle <= position) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const std::uint64_t shard_position = position + low;
  PlannedChallenge challenge;
  challenge.index = shard_.index + shard_position * shard_.count;
  challenge.source = source_;
  const std::size_t which = static_cast<std::size_t>(challenge.index / seeds_);
  challenge.run = challenge.index % seeds_;
  challenge.instance = which;
  if (source_ == ChallengeSource::generated) {
    challenge.track = names_[which];
    challenge.seed = derive_run_seed(base_seed_, challenge.track, challenge.run);
    return challenge;
  }
  challenge.file = names_[which];
  challenge.file_name = files_[which].name;
  challenge.file_origin = files_[which].origin;
  // A compressed copy of a file runs the same challenges as the file.
  const std::string name(name_without_compression_suffix(challenge.file_name));
  challenge.seed = derive_run_seed(base_seed_, name, challenge.run);
  const FileContents& contents = contents_[which];
  challenge.formula = contents.formula;
  challenge.track = contents.track;
  challenge.unreadable = contents.unreadable;
  if (challenge.run == 0 && contents.seed) challenge.seed = *contents.seed;
  return challenge;
}

}  // namespace host
