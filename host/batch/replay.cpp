#include "host/batch/replay.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "host/batch/batch_plan.hpp"
#include "host/batch/batch_runner.hpp"
#include "host/batch/isolation.hpp"
#include "host/batch/line_claims.hpp"
#include "host/batch/line_file.hpp"
#include "host/certify/certificate_check.hpp"
#include "host/certify/challenge_size.hpp"
#include "host/certify/rerun_check.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/sha256.hpp"
#include "host/model/whole_file.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// One line of the results file and its certificate.
struct RecordedRun {
  std::uint64_t line_number = 0;  // from 1
  std::uint64_t index = 0;        // in its batch
  Json line;
  SolutionData certificate;
};

std::string where(const ReplayRequest& request, const RecordedRun& run) {
  return fmt::format("{}:{}", request.shown_results.empty() ? request.results : request.shown_results, run.line_number);
}

// The limits a line's run had beside its certificate's time limit (lines of
// older tools have none) must be well formed; the re-run does not take them.
// Like the time limit, a CPU-time or resident-set limit ends a run at a point
// that depends on the machine, so a run one of them ended is re-run without
// it and checked by the prefix rule (host/certify/rerun_check.hpp).
void check_recorded_limits(const Json& line) {
  const auto value = [&line](const char* key) -> const Json* {
    const auto found = line.find(key);
    return found == line.end() || found->is_null() ? nullptr : &*found;
  };
  if (const Json* cpu = value("cpu_limit_seconds"); cpu && (!cpu->is_number() || !(cpu->get<double>() > 0))) {
    throw HostError("the key \"cpu_limit_seconds\" must be a number of seconds above 0 or null, not " + cpu->dump());
  }
  if (const Json* rss = value("rss_limit_bytes");
      rss && (!rss->is_number_unsigned() || rss->get<std::uint64_t>() == 0)) {
    throw HostError("the key \"rss_limit_bytes\" must be a byte count above 0 or null, not " + rss->dump());
  }
  if (const Json* scope = value("limit_scope"); scope && *scope != "call" && *scope != "run") {
    throw HostError("the key \"limit_scope\" must be \"call\", \"run\" or null, not " + scope->dump());
  }
}

std::vector<RecordedRun> read_recorded_runs(const std::string& opened, const std::string& path) {
  std::ifstream in(opened, std::ios::binary);
  if (!in) throw HostError(path + ": cannot open the results file");
  std::vector<RecordedRun> runs;
  std::string text;
  for (std::uint64_t number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    RecordedRun run;
    run.line_number = number;
    const std::string place = fmt::format("{}:{}", path, number);
    try {
      run.line = Json::parse(text);
    } catch (const Json::exception& error) {  // parse_error, or out_of_range for a number like 1e999
      throw HostError(place + ": not a JSON result line: " + error.what());
    }
    try {
      run.certificate = certificate_of_line(run.line);
      check_line_claims(run.line);
      if (has_plan_facts(run.line)) check_line_placement(run.line);
    } catch (const SolutionDataFormatError& error) {
      throw HostError(place + ": " + error.what());
    } catch (const HostError& error) {
      throw HostError(place + ": " + error.what());
    }
    const auto index = run.line.find("index");
    run.index = index != run.line.end() && index->is_number_unsigned() ? index->get<std::uint64_t>() : number - 1;
    runs.push_back(std::move(run));
  }
  if (in.bad()) throw HostError(path + ": cannot read the results file");
  if (runs.empty()) throw HostError(path + ": no result lines to replay");
  std::vector<Json> lines;
  std::vector<std::string> origins;
  for (const RecordedRun& run : runs) {
    lines.push_back(run.line);
    origins.push_back(fmt::format("{}:{}", path, run.line_number));
  }
  check_plan_agreement(lines, origins);
  return runs;
}

// Sorts the runs by a hash of sample seed and index and keeps the first ones. The choice looks
// random but is repeatable: the same seed and the same indices give the same sample.
std::vector<RecordedRun> select_sample(std::vector<RecordedRun> runs, const ReplayRequest& request) {
  if (!request.sample || *request.sample >= runs.size()) return runs;
  std::vector<std::pair<std::string, std::size_t>> keyed;
  for (std::size_t i = 0; i < runs.size(); ++i)
    keyed.emplace_back(replay_sample_key(request.sample_seed, runs[i].index), i);
  std::sort(keyed.begin(), keyed.end());
  keyed.resize(*request.sample);
  std::vector<std::size_t> chosen;
  for (const auto& entry : keyed) chosen.push_back(entry.second);
  // Back to file order, because the sort by hash shuffled the positions.
  std::sort(chosen.begin(), chosen.end());
  std::vector<RecordedRun> sample;
  for (const std::size_t i : chosen) sample.push_back(std::move(runs[i]));
  return sample;
}

// The challenges of file runs, read once per file and reader setting, each
// confined to the root.
class FileChallenges {
 public:
  FileChallenges(const std::string& root, const std::map<std::string, std::string>& bundled)
      : root_(root), bundled_(bundled) {}

  std::shared_ptr<const Formula> get(const std::string& file, bool allow_invalid_literals) {
    const auto key = std::make_pair(file, allow_invalid_literals);
    const auto found = read_.find(key);
    if (found != read_.end()) return found->second;
    auto formula =
        std::make_shared<const Formula>(read_line_challenge(root_.resolve(opened(file)), file, allow_invalid_literals));
    read_.emplace(key, formula);
    return formula;
  }

  // Where the line's file is read from: the bundle's copy, or the name.
  std::string opened(const std::string& file) const {
    if (bundled_.empty()) return file;
    const auto copy = bundled_.find(file);
    if (copy == bundled_.end()) throw HostError(printable_text(file) + ": the bundle holds no such file");
    return copy->second;
  }

 private:
  LineFileRoot root_;
  const std::map<std::string, std::string>& bundled_;
  std::map<std::pair<std::string, bool>, std::shared_ptr<const Formula>> read_;
};

PlannedChallenge planned_challenge(const ReplayRequest& request, const RecordedRun& run, FileChallenges& files) {
  const SolutionData& certificate = run.certificate;
  PlannedChallenge planned;
  planned.index = run.index;
  planned.seed = certificate.seed;
  const auto run_number = run.line.find("run");
  if (run_number != run.line.end() && run_number->is_number_unsigned()) planned.run = run_number->get<std::uint64_t>();
  if (const auto instance = run.line.find("instance"); instance != run.line.end() && instance->is_number_unsigned()) {
    planned.instance = instance->get<std::uint64_t>();
  }
  if (certificate.generated_track) {
    // A track that would not give the certificate's challenge is not
    // generated: a tampered line could otherwise ask for any size.
    const Track track = parse_track_text(*certificate.generated_track);
    if (track.num_variables != certificate.num_variables || generated_clause_count(track) != certificate.num_clauses) {
      throw HostError(fmt::format("{}: generated_track {} does not give num_variables {} and num_clauses {}",
                                  where(request, run), *certificate.generated_track, certificate.num_variables,
                                  certificate.num_clauses));
    }
    check_generator_track(track);
    try {
      check_generated_challenge_size(certificate, request.size_bound);
    } catch (const HostError& error) {
      throw HostError(where(request, run) + ": " + error.what());
    }
    planned.source = ChallengeSource::generated;
    planned.track = *certificate.generated_track;
    return planned;
  }
  const auto file = run.line.find("file");
  if (file == run.line.end() || !file->is_string()) {
    throw HostError(where(request, run) +
                    ": the challenge was not generated and the line names no file to read it from");
  }
  planned.file = file->get<std::string>();
  planned.source = planned.file.size() >= 5 && planned.file.compare(planned.file.size() - 5, 5, ".json") == 0
                       ? ChallengeSource::challenge_file
                       : ChallengeSource::dimacs_file;
  const auto track = run.line.find("track");
  if (track != run.line.end() && track->is_string()) planned.track = track->get<std::string>();
  for (const auto& [key, value] : {std::pair{"file_name", &planned.file_name}, {"file_origin", &planned.file_origin}}) {
    const auto found = run.line.find(key);
    if (found != run.line.end() && found->is_string()) *value = found->get<std::string>();
  }
  try {
    planned.formula = files.get(planned.file, certificate.allow_invalid_literals);
  } catch (const HostError& error) {
    throw HostError(where(request, run) + ": cannot read the challenge: " + error.what());
  }
  return planned;
}

// Runs that share their inputs replay as one batch.
std::string inputs_key(const SolutionData& certificate) {
  // Whatever run_replay takes from a group's first certificate must be listed here, or runs would
  // be repeated under another run's settings. Unset options become null, which keeps "no limit"
  // apart from a limit of 0.
  Json key =
      Json::array({certificate.fuel_budget, certificate.callback_errors,
                   certificate.time_limit_seconds ? Json(*certificate.time_limit_seconds) : Json(nullptr),
                   certificate.memory_limit ? Json(*certificate.memory_limit) : Json(nullptr),
                   certificate.on_alloc_failure, certificate.allow_invalid_literals,
                   certificate.hyperparameters_sha256 ? Json(*certificate.hyperparameters_sha256) : Json(nullptr)});
  return key.dump();
}

// The runs replayed as one batch, by their index in it.
struct ReplayGroup {
  Json identity;
  // Ordered, so the group's plan goes by rising index; it also finds duplicates and leads a new
  // result line back to its run.
  std::map<std::uint64_t, std::size_t> by_index;  // index -> position in the replayed runs
};

// The batch a line's run belongs to: its batch_id and batch_runs, or, for a
// line without them, an unnamed batch as large as the file's indices.
Json batch_identity(const Json& line, std::uint64_t batch_runs_default) {
  const auto id = line.find("batch_id");
  const auto runs = line.find("batch_runs");
  Json identity;
  identity["batch_id"] = id != line.end() && id->is_string() ? *id : Json("");
  identity["batch_runs"] = runs != line.end() && runs->is_number_unsigned() ? *runs : Json(batch_runs_default);
  if (const auto shard = line.find("shard"); shard != line.end() && shard->is_string()) identity["shard"] = *shard;
  for (const char* fact : {"base_seed", "seeds"}) {
    if (const auto found = line.find(fact); found != line.end()) identity[fact] = *found;
  }
  return identity;
}

Json mismatch_json(const FieldMismatch& mismatch) {
  return Json{{"field", mismatch.field}, {"certificate", mismatch.certificate}, {"this_run", mismatch.other}};
}

// Every file the replay reads (the results, the module, the challenge files
// its lines name) and the file it writes.
OutputPlan replay_files(const ReplayRequest& request, const std::vector<PlannedChallenge>& plan) {
  OutputPlan files;
  files.inputs = {{"the results file", request.results}, {"--module", request.module_path}};
  for (const PlannedChallenge& planned : plan) {
    if (planned.file.empty()) continue;
    const auto copy = request.bundled_files.find(planned.file);
    files.inputs.push_back({"the challenge file", copy != request.bundled_files.end() ? copy->second : planned.file});
  }
  files.outputs = {{"--out", request.out}};
  return files;
}

}  // namespace

std::string replay_sample_key(std::uint64_t sample_seed, std::uint64_t index) {
  return sha256_hex(fmt::format("{}:{}", sample_seed, index));
}

int run_replay(const ReplayRequest& request, std::FILE* out) {
  const std::vector<RecordedRun> all =
      read_recorded_runs(request.results, request.shown_results.empty() ? request.results : request.shown_results);
  const std::vector<RecordedRun> runs = select_sample(all, request);
  const ModuleIdentity module_id = module_identity(request.module_path);
  FileChallenges files(request.root, request.bundled_files);
  std::uint64_t batch_runs_default = 0;  // for lines without a batch identity: the file's indices
  for (const RecordedRun& run : runs) batch_runs_default = std::max(batch_runs_default, run.index + 1);
  std::map<std::string, ReplayGroup> groups;
  std::vector<std::string> group_order;
  std::vector<PlannedChallenge> plan;
  std::vector<CallOptions> calls;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RecordedRun& run = runs[i];
    if (const auto contradiction = architecture_contradiction(run.certificate, module_id)) {
      throw HostError(where(request, run) + ": " + *contradiction);
    }
    if (const auto refusal = module_refusal(run.certificate, module_id); refusal && !request.any_module) {
      throw HostError(where(request, run) + ": " + *refusal);
    }
    try {
      calls.push_back(rerun_call_options(run.certificate, request.hyperparameters));
      calls.back().time_limit_seconds = request.timeout;
      check_recorded_limits(run.line);
    } catch (const HostError& error) {
      throw HostError(where(request, run) + ": " + error.what());
    }
    plan.push_back(planned_challenge(request, run, files));
    const Json identity = batch_identity(run.line, batch_runs_default);
    const std::string key = inputs_key(run.certificate) + identity.dump();
    auto [group, added] = groups.try_emplace(key);
    if (added) {
      group_order.push_back(key);
      group->second.identity = identity;
    }
    const auto [earlier, fresh] = group->second.by_index.emplace(run.index, i);
    if (!fresh) {
      throw HostError(fmt::format("{}: the same run (index {}) as line {}", where(request, run), run.index,
                                  runs[earlier->second].line_number));
    }
  }
  guard_outputs(replay_files(request, plan));
  std::optional<WholeFile> agreement_file;
  if (!request.out.empty()) agreement_file.emplace(request.out);
  const ModuleHandle module(request.module_path);

  if (request.sample && *request.sample < all.size()) {
    fmt::print(out, "sample: {} of {} run(s), {}, sample seed {}\n", runs.size(), all.size(), kReplaySampleRule,
               request.sample_seed);
  }
  std::fflush(out);

  // The new result line of every replayed run, by its position in `runs`.
  std::vector<std::optional<Json>> replayed(runs.size());
  bool stopped = false;
  int stop_signal = 0;
  for (const std::string& key : group_order) {
    const ReplayGroup& group = groups[key];
    const std::size_t lead = group.by_index.begin()->second;
    const SolutionData& first = runs[lead].certificate;
    std::vector<PlannedChallenge> group_plan;
    for (const auto& [index, i] : group.by_index) group_plan.push_back(plan[i]);
    BatchOptions options;
    options.jobs = request.jobs;
    options.call = calls[lead];
    options.memory_limit = first.memory_limit;
    options.progress = request.progress;
    // The replayed runs are runs of the original batch: its identity goes on
    // their lines, so that `report` reads the agreement lines as (a part of) it.
    options.line_keys = group.identity;
    options.isolate = request.isolate;
    options.line_keys["isolate"] = isolation_name(batch_isolation(request.isolate, options.call));
    options.on_line = [&](const std::string& text) {
      Json line = Json::parse(text);
      replayed.at(group.by_index.at(line["index"].get<std::uint64_t>())) = std::move(line);
    };
    options.certificate.hyperparameters_sha256 = first.hyperparameters_sha256;
    options.certificate.memory_limit = first.memory_limit;
    options.certificate.unwind_on_alloc_failure = first.on_alloc_failure == "unwind";
    options.certificate.allow_invalid_literals = first.allow_invalid_literals;
    options.certificate.callback_errors = first.callback_errors;
    options.certificate.time_limit_seconds = request.timeout;  // what the re-run had
    options.certificate.module = module_id;
    options.certificate.tool_version = request.tool_version;
    const ScopedAllocFailureMode mode(options.certificate.unwind_on_alloc_failure ? AllocFailureMode::unwind
                                                                                  : AllocFailureMode::exit_process);
    const BatchOutcome outcome = run_batch(module, BatchPlan::listed(std::move(group_plan)), options);
    if (outcome.stopped) {
      stopped = true;
      stop_signal = outcome.stop_signal;
      break;
    }
  }

  std::uint64_t agreeing = 0;
  std::uint64_t compared = 0;
  std::uint64_t not_checked = 0;
  std::uint64_t prefix_only = 0;  // runs their time limit ended, compared by the prefix rule
  std::vector<std::string> notes;
  std::string agreement_lines;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!replayed[i]) continue;
    const RecordedRun& run = runs[i];
    Json& line = *replayed[i];
    RerunCheck check;
    try {
      const SolutionData rerun = certificate_of_line(line);
      check = check_rerun(run.certificate, rerun, request.timeout);
      if (check.verdict != RerunVerdict::not_checked && !check.prefix_only) {
        // What the line derived from the recordings and the formula, derived again.
        for (const char* derived : {"solved", "invalid_solutions"}) {
          const Json claimed = run.line.value(derived, Json());
          const Json found = line.value(derived, Json());
          if (claimed != found) {
            check.mismatches.push_back({derived, claimed.dump(), found.dump()});
            check.verdict = RerunVerdict::disagrees;
          }
        }
      }
      for (std::string& note : identity_notes(run.certificate, rerun)) {
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
      }
    } catch (const SolutionDataFormatError&) {
      // The host could not make the run at all; its line says why.
      const auto failure = line.find("failure");
      check.verdict = RerunVerdict::disagrees;
      check.mismatches.push_back(
          {"outcome", "\"" + run.certificate.outcome + "\"",
           "not run (" +
               (failure != line.end() && failure->is_string() ? failure->get<std::string>() : std::string("no line")) +
               ")"});
    }
    ++compared;
    line["replayed_line"] = run.line_number;
    if (check.verdict == RerunVerdict::not_checked) {
      ++not_checked;
      fmt::print(out, "line {} (index {}): not checked: the re-run was stopped by --timeout {}\n", run.line_number,
                 run.index, *request.timeout);
      // No agreement either way: report counts it as not replayed.
      line["not_checked"] = fmt::format("the re-run was stopped by --timeout {}", *request.timeout);
      agreement_lines += line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
      continue;
    }
    prefix_only += check.prefix_only ? 1 : 0;
    agreeing += check.verdict == RerunVerdict::agrees ? 1 : 0;
    for (const FieldMismatch& mismatch : check.mismatches) {
      fmt::print(out, "line {} (index {}): {}\n", run.line_number, run.index, printable_text(mismatch.text()));
    }
    line["agrees"] = check.verdict == RerunVerdict::agrees;
    Json listed = Json::array();
    for (const FieldMismatch& mismatch : check.mismatches) listed.push_back(mismatch_json(mismatch));
    line["mismatches"] = std::move(listed);
    agreement_lines += line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }
  for (const std::string& note : notes) fmt::print(out, "note: {}\n", printable_text(note));
  if (stopped) {
    fmt::print(out, "stopped by a signal: {} of {} run(s) replayed\n", compared, runs.size());
  }
  const std::uint64_t checked = compared - not_checked;
  if (checked > prefix_only)
    fmt::print(out, "compared for {} run(s): {}\n", checked - prefix_only, kComparedEveryField);
  if (prefix_only > 0) fmt::print(out, "compared for {} run(s): {}\n", prefix_only, kComparedPrefix);
  fmt::print(out, "replay: {} of {} run(s) agree", agreeing, checked);
  if (agreeing != checked) fmt::print(out, ", {} disagree", checked - agreeing);
  if (not_checked > 0) fmt::print(out, ", {} not checked (stopped by --timeout {})", not_checked, *request.timeout);
  std::fprintf(out, "\n");
  std::fflush(out);
  if (agreement_file) agreement_file->commit(agreement_lines);
  // As a shell reports a command its signal ended: 130 for SIGINT, 143 for
  // SIGTERM, 129 for SIGHUP.
  if (stopped) return signal_status(stop_signal != 0 ? stop_signal : SIGINT);
  if (agreeing != checked) return kFailureStatus;
  return not_checked > 0 ? kNotCheckedStatus : kSuccessStatus;
}

}  // namespace host
