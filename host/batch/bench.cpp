#include "host/batch/bench.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/batch/batch_identity.hpp"
#include "host/batch/batch_runner.hpp"
#include "host/batch/cpu_allowance.hpp"
#include "host/batch/folder_listing.hpp"
#include "host/batch/isolation.hpp"
#include "host/batch/line_claims.hpp"
#include "host/batch/memory_budget.hpp"
#include "host/batch/run_seed.hpp"
#include "host/model/output_guard.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"
#include "host/results/html_report.hpp"
#include "host/results/machine_text.hpp"
#include "host/results/plot.hpp"
#include "host/results/run_facts.hpp"
#include "host/results/runs_csv.hpp"
#include "host/results/summary_block.hpp"
#include "host/results/summary_csv.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/memory_cgroup.hpp"
#include "host/runtime/module_handle.hpp"

namespace host {

namespace {

// The lines a resumed result file already holds: each must be of this batch
// and of this shard, and no run may occur twice.
std::vector<RunFacts> check_kept_lines(const ResultFile& results, const std::string& batch_id, const Shard& shard,
                                       std::uint64_t whole) {
  std::vector<RunFacts> kept;
  std::vector<nlohmann::ordered_json> lines;
  std::vector<std::string> origins;
  std::uint64_t number = 0;
  for (const std::string& text : results.kept_lines()) {
    const std::string origin = fmt::format("{}:{}", results.path(), ++number);
    RunFacts facts;
    try {
      nlohmann::ordered_json line = nlohmann::ordered_json::parse(text);
      facts = run_facts(line);
      check_line_claims(line);
      if (!has_plan_facts(line)) {
        throw HostError(
            "the line carries no plan facts (base_seed, seeds, instance): it was written by an older tool, and "
            "where it stands in the batch cannot be checked; rerun the batch into a new file (report still reads "
            "this one)");
      }
      check_line_placement(line);
      lines.push_back(std::move(line));
      origins.push_back(origin);
    } catch (const nlohmann::ordered_json::exception& error) {
      throw HostError(origin + ": not a JSON result line (" + error.what() + "); cannot resume from this file");
    } catch (const HostError& error) {
      throw HostError(origin + ": " + error.what() + "; cannot resume from this file");
    }
    facts.origin = origin;
    if (facts.batch_id != batch_id) {
      throw HostError(origin + " is of batch " + facts.batch_id + ", this command's batch is " + batch_id +
                      "; --resume carries on the same batch only (same module, challenges, seeds and options)");
    }
    if (facts.batch_runs != whole) {
      throw HostError(
          fmt::format("{} says its batch has {} runs, this command's batch has {}; cannot resume from this "
                      "file",
                      origin, facts.batch_runs, whole));
    }
    if (facts.index % shard.count != shard.index) {
      throw HostError(fmt::format("{} is run {}, which is not in shard {}/{}; is this another shard's file?", origin,
                                  facts.index, shard.index, shard.count));
    }
    const std::string shard_text = fmt::format("{}/{}", shard.index, shard.count);
    if (lines.back().value("shard", std::string()) != shard_text) {
      throw HostError(fmt::format("{} is of shard {}, this command's shard is {}; cannot resume from this file", origin,
                                  lines.back().value("shard", std::string("(none)")), shard_text));
    }
    kept.push_back(std::move(facts));
  }
  check_plan_agreement(lines, origins);
  check_distinct_runs(kept);
  return kept;
}

// The batch header's line on the memory cap, and a warning on standard error
// when the jobs at once could hold more than the machine has.
void print_memory_limit(const BenchRequest& request, const BatchPlan& plan, std::FILE* out) {
  if (!request.memory_limit) {
    std::fprintf(out, "memory: no limit on the module's live bytes\n");
    return;
  }
  const std::uint64_t limit = *request.memory_limit;
  fmt::print(out, "memory: at most {} live bytes of the module's per run{}\n", limit,
             limit == kDefaultMemoryLimit ? " (the default cap; --memory-limit sets another)" : "");
  const auto machine = machine_memory_bytes();
  if (!machine) return;
  const auto [variables, clauses] = plan.largest_challenge();
  const std::uint64_t jobs =
      std::min<std::uint64_t>(std::max(1u, request.jobs), std::max<std::uint64_t>(plan.size(), 1));
  if (const auto warning = memory_warning(jobs, likely_run_bytes(variables, clauses, limit), limit, *machine)) {
    std::fprintf(stderr, "%s\n", warning->c_str());
  }
}

// The CPUs --pin gives the workers: the first `jobs` allowed ones, each
// checked by setting this thread's affinity to it (and back).
std::vector<int> pinned_cpus(unsigned jobs) {
  const std::vector<int> allowed = allowed_cpus();
  if (jobs > allowed.size()) {
    throw HostError(
        fmt::format("--pin with --jobs {}: this process may run on {} CPU(s) ({}); one worker per CPU "
                    "needs --jobs {} or fewer",
                    jobs, allowed.size(), fmt::join(allowed, ","), allowed.size()));
  }
  std::vector<int> cpus(allowed.begin(), allowed.begin() + jobs);
  if (const auto refused = first_unpinnable_cpu(cpus)) {
    throw HostError(fmt::format("--pin: cannot run on CPU {}: {}", refused->first, refused->second));
  }
  return cpus;
}

// The header's lines on the jobs and on the limits of each run.
void print_jobs_and_limits(const BenchRequest& request, const std::vector<int>& pinned, std::FILE* out) {
  fmt::print(out, "jobs: {} at once ({}){}\n", request.jobs,
             request.jobs_reason.empty() ? "as asked" : request.jobs_reason,
             pinned.empty() ? "" : fmt::format(", each worker pinned to one of CPUs {}", fmt::join(pinned, ",")));
  const CallOptions& call = request.call;
  std::vector<std::string> limits;
  if (call.time_limit_seconds) limits.push_back(fmt::format("wall {:g} s", *call.time_limit_seconds));
  if (call.cpu_limit_seconds) limits.push_back(fmt::format("cpu {:g} s", *call.cpu_limit_seconds));
  if (call.rss_limit_bytes) {
    limits.push_back(call.rss_cgroup_parent ? fmt::format("resident set {} bytes (a memory cgroup per run below {})",
                                                          *call.rss_limit_bytes, *call.rss_cgroup_parent)
                                            : fmt::format("resident set {} bytes (VmRSS sampled every 10 ms: {})",
                                                          *call.rss_limit_bytes, memory_cgroup_here().reason));
  }
  if (limits.empty()) return;
  fmt::print(out, "limits: {} per {}; a run ended by one is timed_out with its limit\n", fmt::join(limits, ", "),
             call.limit_scope == LimitScope::run ? "run (from building its challenge)" : "module call");
}

// The header's line on how the batch keeps its runs apart: `ran` is the form
// batch_isolation gave for the form `asked`.
std::string isolation_line(Isolation asked, Isolation ran) {
  if (ran == Isolation::worker) {
    return "isolate: worker (each worker calls the module itself, run after run; a run that ends its process costs "
           "a fresh worker)";
  }
  if (asked == Isolation::worker) {
    return "isolate: run (every run in a process of its own: a resident-set limit needs one; --isolate worker was "
           "asked for)";
  }
  return "isolate: run (every run in a process of its own)";
}

// Every file and folder the batch reads, and every file it writes.
OutputPlan bench_files(const BenchRequest& request) {
  OutputPlan plan;
  plan.inputs.push_back({"--module", request.module_path});
  for (const FileSource& source : request.cnf_sources) {
    switch (source.kind) {
      case FileSource::Kind::file:
        plan.inputs.push_back({"the file", source.path});
        break;
      case FileSource::Kind::list:
        plan.inputs.push_back({"--cnf-list", source.path});
        break;
      case FileSource::Kind::folder:
        plan.input_folders.push_back({"--cnf-dir", source.path});
        break;
    }
  }
  plan.input_folders.push_back({"--challenge-dir", request.challenge_dir});
  plan.outputs = {{"--out", request.out},
                  {"--csv", request.csv},
                  {"--runs-csv", request.runs_csv},
                  {"--plot", request.plot},
                  {"--html", request.html}};
  return plan;
}

// What the batch runs, before this shard's share is taken: the plan, the
// challenge files it names (none for generated tracks), what the header
// calls them and the folder entries it passed over.
struct PlannedBatch {
  BatchPlan plan;
  std::vector<BatchFile> files;
  std::string what;
  std::vector<SkippedEntry> skipped;
};

// The request's own checks, before anything is read: one source, at least
// one seed, and no output that is an input or another output.
void check_request(const BenchRequest& request) {
  const int sources = (!request.tracks.empty() ? 1 : 0) + (!request.cnf_sources.empty() ? 1 : 0) +
                      (!request.challenge_dir.empty() ? 1 : 0);
  // The command line names its flags in its own checks before these.
  if (sources != 1) throw HostError("a batch takes its challenges from exactly one source");
  if (request.seeds == 0) throw HostError("a batch needs at least one run per challenge");
  if (request.out.empty() && request.existing != ExistingResults::refuse) {
    throw HostError("keeping or replacing the lines of a result file needs the result file");
  }
  if (!request.plot.empty()) check_plot_name(request.plot);
  if (!request.html.empty()) check_html_target(request.html);
  guard_outputs(bench_files(request));
}

PlannedBatch plan_batch(const BenchRequest& request) {
  PlannedBatch batch;
  if (!request.tracks.empty()) {
    batch.plan = BatchPlan::generated(request.tracks, request.seeds, request.base_seed);
    batch.what = fmt::format("{} track(s)", request.tracks.size());
  } else if (!request.cnf_sources.empty()) {
    // Another spelling of a folder, or a symlink to it, is the same folder.
    std::vector<NamedPath> named_folders;
    for (const FileSource& source : request.cnf_sources) {
      if (source.kind == FileSource::Kind::folder) named_folders.push_back({"--cnf-dir", source.path});
    }
    refuse_same_inputs(named_folders);
    batch.files = gather_batch_files(request.cnf_sources, ".cnf", &batch.skipped);
    std::vector<std::string> origins;
    for (const BatchFile& file : batch.files) {
      if (std::find(origins.begin(), origins.end(), file.origin) == origins.end()) origins.push_back(file.origin);
    }
    batch.what = fmt::format("{} DIMACS file(s) of {}", batch.files.size(), fmt::join(origins, ", "));
    batch.plan = BatchPlan::files(batch.files, ChallengeSource::dimacs_file, request.seeds, request.base_seed);
  } else {
    batch.files = gather_batch_files({{FileSource::Kind::folder, request.challenge_dir}}, ".json", &batch.skipped);
    batch.what = fmt::format("{} challenge file(s) of {}", batch.files.size(), request.challenge_dir);
    batch.plan = BatchPlan::files(batch.files, ChallengeSource::challenge_file, request.seeds, request.base_seed);
  }
  return batch;
}

// A file reached by two names (a symlink or a hard link beside it) would run
// twice; no output may be any file of the plan (of a subfolder or a list
// too).
void guard_plan_files(const BenchRequest& request, const std::vector<BatchFile>& files) {
  OutputPlan plan_files = bench_files(request);
  plan_files.inputs.clear();
  plan_files.input_folders.clear();
  for (const BatchFile& file : files) plan_files.inputs.push_back({"the file", file.path});
  refuse_same_inputs(plan_files.inputs);
  guard_outputs(plan_files);
}

std::string module_file_digest(const std::string& path) {
  try {
    return sha256_file_hex(path);
  } catch (const std::runtime_error& error) {
    throw HostError(error.what());
  }
}

// The outputs written after the batch, checked before it starts.
void check_late_targets(const BenchRequest& request) {
  if (!request.plot.empty()) check_plot_target(request.plot);
  if (!request.csv.empty()) check_csv_target(request.csv);
  if (!request.runs_csv.empty()) check_csv_target(request.runs_csv, "--runs-csv");
}

// The result file (--out), when there is one, and the runs it already holds.
struct ResultLines {
  std::optional<ResultFile> file;
  std::vector<RunFacts> kept;
};

// Opens --out as the request says (refusing, replacing or resuming it); the
// runs a resumed file holds are left out of the plan.
void open_result_file(const BenchRequest& request, const std::string& batch_id, BatchPlan& plan, ResultLines& results) {
  if (request.out.empty()) return;
  results.file.emplace(request.out, request.existing);
  results.kept = check_kept_lines(*results.file, batch_id, request.shard, plan.whole());
  if (results.kept.empty()) return;
  std::vector<std::uint64_t> done;
  for (const RunFacts& run : results.kept) done.push_back(run.index);
  plan.skip(std::move(done));
}

// The batch's header: its shape and identity, the seed rule, the shard, the
// jobs and the limits, how runs are kept apart, the folder entries passed
// over, the memory cap and the machine.
void print_header(const BenchRequest& request, const PlannedBatch& batch, const std::string& batch_id,
                  const std::vector<int>& pinned, std::uint64_t kept, std::FILE* out) {
  const BatchPlan& plan = batch.plan;
  fmt::print(out, "batch: {} challenge(s) from {}, {} seed(s) each, base seed {}\n", plan.whole(),
             printable_text(batch.what), request.seeds, format_seed_hex(request.base_seed));
  std::fprintf(out, "batch id: %s\n", batch_id.c_str());
  std::fprintf(out,
               "seeds: %s; a file's name is its path below the folder or list it came from (directly in it: its "
               "base name), taken without its compression suffix; run 0 of a file with its own seed uses it\n",
               kRunSeedRule);
  fmt::print(out, "shard {}/{} (challenge i of the batch is in shard i mod {}): {} challenge(s), {} job(s)\n",
             request.shard.index, request.shard.count, request.shard.count, plan.size() + kept, request.jobs);
  if (request.existing == ExistingResults::resume) {
    fmt::print(out, "resuming {}: {} run(s) already recorded, {} to run\n", request.out, kept, plan.size());
  }
  print_jobs_and_limits(request, pinned, out);
  fmt::print(out, "{}\n", isolation_line(request.isolate, batch_isolation(request.isolate, request.call)));
  if (!batch.skipped.empty()) fmt::print(out, "{}\n", describe_skipped(batch.skipped));
  print_memory_limit(request, plan, out);
  // Last in the header, right above the summary, as report shows it.
  std::fputs(machine_header({machine_text(request.provenance)}).c_str(), out);
  std::fflush(out);
}

// How the runner runs the batch, and the keys every line gets beyond its run:
// the provenance, the limits, the plan facts and the batch's identity.
BatchOptions batch_options(const BenchRequest& request, const std::string& module_sha256, const std::string& batch_id,
                           std::uint64_t whole, const std::vector<int>& pinned) {
  BatchOptions options;
  options.jobs = request.jobs;
  options.pinned_cpus = pinned;
  options.call = request.call;
  options.memory_limit = request.memory_limit;
  options.progress = request.progress;
  options.solutions_kept = request.solutions_kept;
  options.isolate = request.isolate;
  for (const auto& [key, value] : request.provenance.items()) options.line_keys[key] = value;
  options.line_keys["module_sha256"] = module_sha256;
  // How the batch was carried out, as the machine and the time are: the
  // batch identity leaves it out.
  options.line_keys["isolate"] = isolation_name(batch_isolation(request.isolate, request.call));
  // The limits of every run, as time_limit_seconds is in its certificate keys.
  const auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  options.line_keys["cpu_limit_seconds"] = or_null(request.call.cpu_limit_seconds);
  options.line_keys["rss_limit_bytes"] = or_null(request.call.rss_limit_bytes);
  options.line_keys["limit_scope"] = limit_scope_name(request.call.limit_scope);
  // The plan facts each line's index and seed follow from (line_claims.hpp).
  options.line_keys["base_seed"] = format_seed_hex(request.base_seed);
  options.line_keys["seeds"] = request.seeds;
  options.line_keys["batch_id"] = batch_id;
  options.line_keys["batch_runs"] = whole;
  options.line_keys["shard"] = fmt::format("{}/{}", request.shard.index, request.shard.count);
  options.certificate = certificate_inputs(request.module_path, request.call, request.memory_limit,
                                           request.unwind_on_alloc_failure, false, request.tool_version);
  return options;
}

// What ended the batch early, if anything did, before the summary.
void print_ending(const BenchRequest& request, const BatchOutcome& outcome, const ResultLines& results,
                  std::FILE* out) {
  if (outcome.stopped) {
    fmt::print(out, "stopped by a signal: {} run(s) finished, {} interrupted, {} not started\n", outcome.runs.size(),
               outcome.interrupted, outcome.not_started);
  }
  if (!outcome.stopped && outcome.interrupted > 0) {
    fmt::print(out, "{} run(s) were ended by a stop signal from outside and have no line; --resume runs them\n",
               outcome.interrupted);
  }
  if (outcome.write_failed) {
    const ResultFile& file = *results.file;
    fmt::print(out,
               "stopped: writing {} failed ({}); it keeps {} whole line(s), {} finished run(s) could not be "
               "written and {} did not start; make room and rerun the same command with --resume\n",
               request.out, file.failure(), results.kept.size() + file.lines_written(), outcome.unwritten,
               outcome.not_started);
    std::fprintf(stderr, "sat-host: %s: writing the result file failed: %s\n", request.out.c_str(),
                 file.failure().c_str());
  }
}

// The lines the page and the per-run CSV are made of: the whole result file
// (with --resume, the runs of earlier invocations too), or this run's lines.
void read_page_lines(const BenchRequest& request, const ResultLines& results, const std::vector<std::string>& lines,
                     ReportPage& page) {
  if (results.file) {
    std::ifstream written(request.out, std::ios::binary);
    if (!written) throw HostError(request.out + ": cannot read the result file back for the page");
    page.runs = read_result_lines(written, request.out, &page.lines);
  } else {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    std::istringstream in(text);
    page.runs = read_result_lines(in, "<this batch>", &page.lines);
  }
}

// The summary CSV, the per-run CSV, the page and the plot, as asked.
void write_batch_files(const BenchRequest& request, const ResultLines& results, const std::vector<std::string>& lines,
                       const std::vector<RunFacts>& all, GroupBy group_by, const BatchOutcome& outcome) {
  if (!request.csv.empty()) write_summary_csv(all, request.with_times, group_by, request.csv);
  ReportPage page;
  if (!request.html.empty() || !request.runs_csv.empty()) read_page_lines(request, results, lines, page);
  if (!request.runs_csv.empty()) write_runs_csv(page.lines, page.runs, request.runs_csv);
  if (!request.html.empty()) {
    page.hyperparameters = request.call.hyperparameters;
    page.time_limit_seconds = request.call.time_limit_seconds;
    page.with_times = request.with_times;
    page.group_by = group_by;
    try {
      write_html_report(request.html, page);
      std::fprintf(stderr, "sat-host: page written to %s\n", request.html.c_str());
    } catch (const HostError& error) {
      // A full disk has already been reported; its exit status stands.
      if (!outcome.write_failed) throw;
      std::fprintf(stderr, "sat-host: no page: %s\n", error.what());
    }
  }
  if (!request.plot.empty() && !all.empty()) {
    draw_batch_plot(all, group_by, request.plot);
    std::fprintf(stderr, "sat-host: plot written to %s\n", request.plot.c_str());
  }
}

int exit_status(const BatchOutcome& outcome) {
  if (outcome.write_failed) return kWriteFailedStatus;
  // As a shell reports a command its signal ended: 130 for SIGINT, 143 for
  // SIGTERM (runs ended from outside without the tool's own signal: 130).
  if (!outcome.stopped && outcome.interrupted == 0) return 0;
  return 128 + (outcome.stop_signal != 0 ? outcome.stop_signal : SIGINT);
}

}  // namespace

int run_bench(const BenchRequest& request, std::FILE* out) {
  check_request(request);
  PlannedBatch batch = plan_batch(request);
  guard_plan_files(request, batch.files);
  batch.plan.select_shard(request.shard);
  batch.plan.read_files();

  // Everything else that can refuse the request comes before the result
  // file is opened, so that a refused request costs no work and leaves an
  // existing file as it was.
  const ModuleHandle module(request.module_path);
  const std::string module_sha256 = module_file_digest(request.module_path);
  check_late_targets(request);
  const std::uint64_t whole = batch.plan.whole();
  const std::string batch_id = compute_batch_id(request, module_sha256, batch.files, whole);
  const std::vector<int> pinned = request.pin ? pinned_cpus(request.jobs) : std::vector<int>();

  ResultLines results;
  open_result_file(request, batch_id, batch.plan, results);
  print_header(request, batch, batch_id, pinned, results.kept.size(), out);

  BatchOptions options = batch_options(request, module_sha256, batch_id, whole, pinned);
  options.results = results.file ? &*results.file : nullptr;
  std::vector<std::string> lines;  // for the page and the per-run CSV, when no result file keeps them
  if (!results.file && (!request.html.empty() || !request.runs_csv.empty())) options.kept_lines = &lines;
  BatchOutcome outcome;
  if (!batch.plan.empty()) {
    // The workers inherit it, and make every call under it.
    const ScopedAllocFailureMode mode(request.unwind_on_alloc_failure ? AllocFailureMode::unwind
                                                                      : AllocFailureMode::exit_process);
    outcome = run_batch(module, batch.plan, options);
  }
  print_ending(request, outcome, results, out);

  std::vector<RunFacts> all = std::move(results.kept);
  all.insert(all.end(), outcome.runs.begin(), outcome.runs.end());
  const GroupBy group_by = request.group_by.value_or(default_group_by(all));
  std::fputs(summary_block(all, request.with_times, group_by).c_str(), out);
  std::fflush(out);
  write_batch_files(request, results, lines, all, group_by, outcome);
  return exit_status(outcome);
}

}  // namespace host
