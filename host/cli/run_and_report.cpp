#include "host/cli/run_and_report.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include <fmt/core.h>

#include "host/cli/competition_output.hpp"
#include "host/cli/in_process_end.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/process_start.hpp"
#include "host/cli/provenance.hpp"
#include "host/model/exit_status.hpp"
#include "host/runtime/process_usage.hpp"

namespace cli {
namespace {

// What the tool exits with after a run, mirroring how the call ended.
int exit_status_for(const host::IsolatedRun& run) {
  switch (run.outcome) {
    case host::RunOutcome::completed:
      return host::kSuccessStatus;
    case host::RunOutcome::out_of_fuel:
      return host::kFuelExhaustedStatus;
    case host::RunOutcome::allocation_failure:
      return host::kAllocFailureExitStatus;
    case host::RunOutcome::timed_out:
      return host::kTimedOutStatus;
    case host::RunOutcome::crashed:
      break;
  }
  if (run.term_signal != 0) return host::signal_status(run.term_signal);
  return run.exit_status != 0 ? run.exit_status : host::kFailureStatus;
}

}  // namespace

int run_and_report(const RunRequest& request, host::IsolatedRun* run_out) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto start = Clock::now();
  auto module = load_module(request.module_path);
  const double load_seconds = seconds_since(start);
  start = Clock::now();
  const host::ChallengeLayout layout(*request.formula, request.seed);
  const double layout_seconds = seconds_since(start);
  std::future<std::string> digest;
  const host::RunSubject subject{request.module_path, request.formula, request.seed, request.call.fuel_budget};
  // In a child the call's phases are the fork (until it returns in the
  // parent), the call (until the child's pipes close as it ends) and the
  // wait (reaping it and decoding what it sent).
  double fork_seconds = 0;
  double call_seconds = 0;
  double wait_seconds = 0;
  double unload_seconds = 0;
  // The competition's form and the JSON object, for the run however it ended.
  const auto print_competition = [&](const host::IsolatedRun& ended) {
    return write_competition_report(subject, ended, stdout);
  };
  const auto print_json = [&](const host::IsolatedRun& ended) {
    const auto report_start = Clock::now();
    nlohmann::ordered_json report = host::run_json(subject, ended);
    host::keep_solutions(report, request.solutions_kept);
    const nlohmann::ordered_json provenance =
        digest.valid() ? provenance_keys_with_digest(digest.get()) : provenance_keys(request.module_path);
    for (const auto& [key, value] : provenance.items()) report[key] = value;
    // The run's limits, as every result line of a batch states them.
    const auto or_null = [](const auto& value) {
      return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    report["cpu_limit_seconds"] = or_null(request.call.cpu_limit_seconds);
    report["rss_limit_bytes"] = or_null(request.call.rss_limit_bytes);
    report["limit_scope"] = host::limit_scope_name(request.call.limit_scope);
    // Where the host's time went, in order (README, solve --json).
    nlohmann::ordered_json phases = {{"start", seconds_before_main()},
                                     {"parse", request.parse_seconds},
                                     {"read", request.read_seconds},
                                     {"load", load_seconds},
                                     {"layout", layout_seconds}};
    if (!request.in_process) phases["fork"] = fork_seconds;
    phases["call"] = call_seconds;
    if (!request.in_process) phases["wait"] = wait_seconds;
    phases["unload"] = unload_seconds;
    phases["report"] = seconds_since(report_start);
    report["phase_seconds"] = std::move(phases);
    // Module output and error texts are not guaranteed UTF-8; bad bytes are replaced.
    const std::string text = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  };
  host::IsolatedRun run;
  if (request.in_process) {
    // A run that exhausts its fuel ends the tool inside the call (the module
    // is never unloaded then): the forms that promise a report of every run
    // still print one.
    std::optional<InProcessEnd> end;
    host::CallOptions call = request.call;
    start = Clock::now();
    if (request.competition || request.json) {
      end.emplace([&](const host::IsolatedRun& ended) -> std::optional<int> {
        call_seconds = seconds_since(start);
        host::IsolatedRun timed = ended;
        timed.seconds = call_seconds;
        if (request.competition) return print_competition(timed);
        print_json(timed);
        return std::nullopt;
      });
      call.on_recording = end->recorder();
    }
    host::CallResult result = host::call_entry_point(*module, *layout.challenge(), call);
    call_seconds = seconds_since(start);
    std::string module_stdout;
    if (end) module_stdout = end->finish(result.solutions);
    run = host::completed_run(std::move(result));
    run.module_stdout = std::move(module_stdout);
  } else {
    host::CallOptions call = request.call;
    if (call.limits_since) call.cpu_seconds_before_call = host::own_cpu_seconds() - request.cpu_at_read_start;
    start = Clock::now();
    host::ChildCall child = host::start_call_in_child(*module, *layout.challenge(), call);
    fork_seconds = seconds_since(start);
    start = Clock::now();
    // The report's module digest costs about as much as a short call: it is
    // taken while the child runs (in process it would count in the run's
    // resources, so it waits until the call has returned).
    if (request.json) digest = std::async(std::launch::async, module_digest, request.module_path);
    run = host::finish_call_in_child(child);
    call_seconds = std::chrono::duration<double>(child.pipes_closed - start).count();
    wait_seconds = seconds_since(child.pipes_closed);
  }
  // The module is unloaded before the report is written, so that its
  // unloading is timed; the process's own end comes after the report.
  start = Clock::now();
  module.reset();
  unload_seconds = seconds_since(start);

  if (request.competition) {
    const int status = print_competition(run);
    if (run_out != nullptr) *run_out = std::move(run);
    return status;
  }
  if (request.json) {
    print_json(run);
  } else {
    // The module's own output first, verbatim: after fuel exhaustion it is the
    // signature line, exactly as the module printed it.
    std::fwrite(run.module_stdout.data(), 1, run.module_stdout.size(), stdout);
    if (run.outcome == host::RunOutcome::completed) {
      const std::string summary = host::run_summary(subject, run, request.list_solutions);
      std::fwrite(summary.data(), 1, summary.size(), stdout);
    } else {
      // Standard output stays the module's own (the signature line after
      // exhaustion, kept verbatim); standard error says what it means and
      // what was recorded before the end.
      std::fflush(stdout);
      const std::string recorded = host::recordings_text(subject, run);
      if (run.outcome == host::RunOutcome::out_of_fuel) {
        fmt::print(stderr,
                   "sat-host: the fuel budget of {} ran out; the module printed its runtime signature and ended the "
                   "call (exit status {})\n",
                   request.call.fuel_budget, host::kFuelExhaustedStatus);
        if (!run.recordings().empty()) fmt::print(stderr, "sat-host: out of fuel; solutions: {}\n", recorded);
      } else {
        fmt::print(stderr, "sat-host: the call did not return: {}; solutions: {}\n", run.failure, recorded);
      }
    }
  }
  std::fflush(stdout);
  const int status = exit_status_for(run);
  if (run_out != nullptr) *run_out = std::move(run);
  return status;
}

}  // namespace cli
