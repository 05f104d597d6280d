#include "host/batch/batch_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "host/batch/run_seed.hpp"
#include "host/model/compressed_input.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/track_text.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {
namespace {

constexpr std::uint64_t kMaxSweepTracks = 100000;

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Shard parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto index = slash == std::string_view::npos ? std::nullopt : parse_unsigned(text.substr(0, slash));
  const auto count = slash == std::string_view::npos ? std::nullopt : parse_unsigned(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) {
    throw HostError("--shard " + std::string(text) + ": expected K/N with 0 <= K < N (shards count from 0)");
  }
  return Shard{*index, *count};
}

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
    throw HostError(shown + ": more than " + std::to_string(kMaxSweepTracks) + " ratios");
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
    throw HostError("track " + format_track_text(track) + ": the generator needs 1 <= num_variables <= " +
                    std::to_string(kMaxVariables));
  }
}

std::vector<PlannedChallenge> plan_generated(const std::vector<Track>& tracks, std::uint64_t seeds,
                                             const Seed& base_seed) {
  std::vector<PlannedChallenge> plan;
  std::set<std::string> seen;
  for (const Track& track : tracks) {
    check_generator_track(track);
    const std::string text = format_track_text(track);
    if (!seen.insert(text).second) throw HostError("track " + text + " is given twice");
    for (std::uint64_t k = 0; k < seeds; ++k) {
      PlannedChallenge challenge;
      challenge.index = plan.size();
      challenge.source = ChallengeSource::generated;
      challenge.track = text;
      challenge.run = k;
      challenge.seed = derive_run_seed(base_seed, text, k);
      plan.push_back(std::move(challenge));
    }
  }
  return plan;
}

std::vector<std::string> folder_files(const std::string& folder, std::string_view extension) {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) throw HostError(folder + ": cannot read the folder: " + error.message());
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string_view plain = name_without_compression_suffix(name);
    if (plain.size() > extension.size() && plain.ends_with(extension) && entry.is_regular_file()) {
      files.push_back(entry.path().string());
    }
  }
  if (files.empty()) {
    throw HostError(folder + ": no file ending in " + std::string(extension) + " (or " + std::string(extension) +
                    ".gz, .xz, .bz2, .zst)");
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<PlannedChallenge> plan_files(const std::vector<std::string>& files, ChallengeSource source,
                                         std::uint64_t seeds, const Seed& base_seed) {
  std::vector<PlannedChallenge> plan;
  for (const std::string& file : files) {
    // A compressed copy of a file runs the same challenges as the file.
    const std::string name(name_without_compression_suffix(std::filesystem::path(file).filename().string()));
    for (std::uint64_t k = 0; k < seeds; ++k) {
      PlannedChallenge challenge;
      challenge.index = plan.size();
      challenge.source = source;
      challenge.file = file;
      challenge.run = k;
      challenge.seed = derive_run_seed(base_seed, name, k);
      plan.push_back(std::move(challenge));
    }
  }
  return plan;
}

std::vector<PlannedChallenge> select_shard(std::vector<PlannedChallenge> plan, const Shard& shard) {
  std::vector<PlannedChallenge> selected;
  for (PlannedChallenge& challenge : plan) {
    if (challenge.index % shard.count == shard.index) selected.push_back(std::move(challenge));
  }
  return selected;
}

std::string track_of_formula(const Formula& formula) {
  const std::uint64_t n = formula.num_variables;
  const double permille = n == 0 ? 0 : std::round(1000.0 * static_cast<double>(formula.num_clauses()) / static_cast<double>(n));
  return format_track_text({n, static_cast<std::uint32_t>(std::min(permille, 4294967295.0))});
}

void read_planned_files(std::vector<PlannedChallenge>& plan) {
  struct FileContents {
    std::shared_ptr<const Formula> formula;
    std::string track;
    std::optional<Seed> seed;
  };
  std::map<std::string, FileContents> read;
  for (PlannedChallenge& challenge : plan) {
    if (challenge.source == ChallengeSource::generated) continue;
    auto found = read.find(challenge.file);
    if (found == read.end()) {
      FileContents contents;
      if (challenge.source == ChallengeSource::dimacs_file) {
        DimacsInstance instance;
        try {
          instance = read_dimacs_file(challenge.file);
        } catch (const DimacsError& error) {
          throw HostError(error.what());
        }
        contents.seed = instance.seed;
        try {
          contents.track = instance.track ? format_track_text(parse_track_text(*instance.track))
                                          : track_of_formula(instance.formula);
        } catch (const TrackTextError& error) {
          throw HostError(challenge.file + ": the `c track` line: " + error.what());
        }
        contents.formula = std::make_shared<const Formula>(std::move(instance.formula));
      } else {
        ChallengeFile file = read_challenge_file(challenge.file);
        contents.seed = file.seed;
        contents.track = track_of_formula(file.formula);
        contents.formula = std::make_shared<const Formula>(std::move(file.formula));
      }
      found = read.emplace(challenge.file, std::move(contents)).first;
    }
    challenge.formula = found->second.formula;
    challenge.track = found->second.track;
    if (challenge.run == 0 && found->second.seed) challenge.seed = *found->second.seed;
  }
}

}  // namespace host
