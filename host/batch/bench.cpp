#include "host/batch/bench.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "host/batch/batch_runner.hpp"
#include "host/batch/plot.hpp"
#include "host/batch/run_seed.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_handle.hpp"
#include "host/model/seed_hex.hpp"

namespace host {

namespace {

// For lines of `sat-host replay --out`: how many replayed runs agreed with
// their certificates, and every disagreement.
std::string agreement_block(const std::vector<RunFacts>& runs) {
  std::uint64_t replayed = 0, agreeing = 0;
  std::string listed;
  for (const RunFacts& run : runs) {
    if (!run.agrees) continue;
    ++replayed;
    agreeing += *run.agrees ? 1 : 0;
    for (const std::string& disagreement : run.disagreements) listed += run.origin + ": " + disagreement + "\n";
  }
  if (replayed == 0) return "";
  return listed + "replay: " + std::to_string(agreeing) + " of " + std::to_string(replayed) + " run(s) agree" +
         (agreeing == replayed ? "" : ", " + std::to_string(replayed - agreeing) + " disagree") + "\n";
}

}  // namespace

std::string summary_block(const std::vector<RunFacts>& runs, bool with_times) {
  std::uint64_t solved = 0, out_of_fuel = 0, failed = 0;
  for (const RunFacts& run : runs) {
    solved += run.solved ? 1 : 0;
    out_of_fuel += run.outcome == "out_of_fuel" ? 1 : 0;
    failed += run.outcome == "crashed" || run.outcome == "allocation_failure" ? 1 : 0;
  }
  return format_summary(summarize(runs), with_times) + "total: " + std::to_string(runs.size()) + " runs, " +
         std::to_string(solved) + " solved, " + std::to_string(out_of_fuel) + " out of fuel, " +
         std::to_string(failed) + " failed\n" + agreement_block(runs);
}

namespace {

// The batch header's line on the memory cap, and a warning on standard error
// when the jobs at once could hold more, near their caps, than the machine has.
void print_memory_limit(const BenchRequest& request, std::uint64_t runs, std::FILE* out) {
  if (!request.memory_limit) {
    std::fprintf(out, "memory: no limit on the module's live bytes\n");
    return;
  }
  const std::uint64_t limit = *request.memory_limit;
  std::fprintf(out, "memory: at most %llu live bytes of the module's per run%s\n", static_cast<unsigned long long>(limit),
               limit == kDefaultMemoryLimit ? " (the default cap; --memory-limit sets another)" : "");
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return;
  const unsigned __int128 machine = static_cast<unsigned __int128>(pages) * static_cast<unsigned long>(page_size);
  const std::uint64_t jobs = std::min<std::uint64_t>(std::max(1u, request.jobs), std::max<std::uint64_t>(runs, 1));
  if (static_cast<unsigned __int128>(jobs) * limit > machine) {
    std::fprintf(stderr,
                 "sat-host: warning: %llu job(s) at once, each allowed %llu bytes, could need more than this "
                 "machine's %llu bytes of memory; runs near the cap may then be killed by the kernel (lower --jobs "
                 "or --memory-limit)\n",
                 static_cast<unsigned long long>(jobs), static_cast<unsigned long long>(limit),
                 static_cast<unsigned long long>(static_cast<std::uint64_t>(machine)));
  }
}

}  // namespace

int run_bench(const BenchRequest& request, std::FILE* out) {
  const int sources = (!request.tracks.empty() ? 1 : 0) + (!request.cnf_dir.empty() ? 1 : 0) +
                      (!request.challenge_dir.empty() ? 1 : 0);
  if (sources != 1) {
    throw HostError("give the challenges one way: --track / --num-variables with --ratios, --cnf-dir, or "
                    "--challenge-dir");
  }
  if (request.seeds == 0) throw HostError("--seeds must be at least 1");
  if (!request.plot.empty()) check_plot_name(request.plot);

  std::vector<PlannedChallenge> plan;
  std::string what;
  if (!request.tracks.empty()) {
    plan = plan_generated(request.tracks, request.seeds, request.base_seed);
    what = std::to_string(request.tracks.size()) + " track(s)";
  } else if (!request.cnf_dir.empty()) {
    const auto files = folder_files(request.cnf_dir, ".cnf");
    plan = plan_files(files, ChallengeSource::dimacs_file, request.seeds, request.base_seed);
    what = std::to_string(files.size()) + " DIMACS file(s) of " + request.cnf_dir;
  } else {
    const auto files = folder_files(request.challenge_dir, ".json");
    plan = plan_files(files, ChallengeSource::challenge_file, request.seeds, request.base_seed);
    what = std::to_string(files.size()) + " challenge file(s) of " + request.challenge_dir;
  }
  const std::uint64_t whole = plan.size();
  plan = select_shard(std::move(plan), request.shard);
  read_planned_files(plan);

  // Open the result file before anything runs, so a bad path costs no work.
  std::ofstream results;
  if (!request.out.empty()) {
    results.open(request.out, std::ios::binary | std::ios::trunc);
    if (!results) throw HostError(request.out + ": cannot write the result file");
  }
  // A module that cannot be loaded is the request's fault too.
  const ModuleHandle module(request.module_path);

  std::fprintf(out, "batch: %llu challenge(s) from %s, %llu seed(s) each, base seed %s\n",
               static_cast<unsigned long long>(whole), what.c_str(), static_cast<unsigned long long>(request.seeds),
               format_seed_hex(request.base_seed).c_str());
  std::fprintf(out, "seeds: %s; a file name is taken without its compression suffix; run 0 of a file with its own "
               "seed uses it\n", kRunSeedRule);
  std::fprintf(out, "shard %llu/%llu (challenge i of the batch is in shard i mod %llu): %llu challenge(s), %u job(s)\n",
               static_cast<unsigned long long>(request.shard.index), static_cast<unsigned long long>(request.shard.count),
               static_cast<unsigned long long>(request.shard.count), static_cast<unsigned long long>(plan.size()),
               request.jobs);
  print_memory_limit(request, plan.size(), out);
  std::fflush(out);

  set_alloc_failure_mode(request.unwind_on_alloc_failure ? AllocFailureMode::unwind : AllocFailureMode::exit_process);
  BatchOptions options;
  options.jobs = request.jobs;
  options.call = request.call;
  options.memory_limit = request.memory_limit;
  options.progress = request.progress;
  options.results = request.out.empty() ? nullptr : &results;
  options.certificate = certificate_inputs(request.module_path, request.call, request.memory_limit,
                                           request.unwind_on_alloc_failure, false, request.tool_version);
  const BatchOutcome outcome = run_batch(module, plan, options);

  if (outcome.stopped) {
    std::fprintf(out, "stopped by a signal: %llu run(s) finished, %llu interrupted, %llu not started\n",
                 static_cast<unsigned long long>(outcome.runs.size()),
                 static_cast<unsigned long long>(outcome.interrupted),
                 static_cast<unsigned long long>(outcome.not_started));
  }
  std::fputs(summary_block(outcome.runs, request.with_times).c_str(), out);
  std::fflush(out);
  if (results.is_open()) {
    results.close();
    if (!results) throw HostError(request.out + ": writing the result file failed");
  }
  if (!request.plot.empty() && !outcome.runs.empty()) {
    draw_plot(summarize(outcome.runs), request.plot);
    std::fprintf(stderr, "sat-host: plot written to %s\n", request.plot.c_str());
  }
  return outcome.stopped ? 130 : 0;
}

}  // namespace host
