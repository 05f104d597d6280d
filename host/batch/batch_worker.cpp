#include "host/batch/batch_worker.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "host/batch/run_lines.hpp"
#include "host/batch/worker_frames.hpp"
#include "host/formats/solution_data.hpp"
#include "host/generator/generator.hpp"
#include "host/model/descriptor_io.hpp"
#include "host/model/printable_text.hpp"
#include "host/results/run_facts.hpp"
#include "host/runtime/fresh_thread.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/process_usage.hpp"
#include "host/runtime/worker_call.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// Each run's line is built in blocks of up to a few hundred kilobytes that
// are freed again; by default the C library would give the top of the heap
// back after every run and fault fresh pages in for the next (and each run's
// process inherits that churn).  A worker keeps up to kKeptHeapBytes free at
// the top of its heap and serves blocks up to kHeapBlockLimit from the heap;
// larger ones (a big formula) still come from their own mappings and go back
// when freed.
void keep_heap_between_runs() {
  constexpr int kKeptHeapBytes = 8 << 20;
  constexpr int kHeapBlockLimit = 1 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
}

// A worker process: takes positions of the plan (or runs to finish) and
// answers each with its result line.
class WorkerLoop {
 public:
  WorkerLoop(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options, std::optional<int> cpu,
             int command_fd, int result_fd, int output_fd)
      : module_(module), plan_(plan), options_(options), cpu_(cpu), command_fd_(command_fd), result_fd_(result_fd) {
    if (output_fd >= 0) {
      WorkerCallSetup setup;
      setup.limit_fd = result_fd;
      setup.wall_limit_frame = limit_frame(RunLimit::wall);
      setup.cpu_limit_frame = limit_frame(RunLimit::cpu);
      setup.at_exit = [result_fd](const RunFigures& figures) { write_all(result_fd, exit_figures_frame(figures)); };
      caller_.emplace(module, output_fd, std::move(setup));
      ::close(output_fd);
    }
  }

  [[noreturn]] void serve() {
    FrameInbox inbox;
    char chunk[1 << 12];
    while (true) {
      const ssize_t got = ::read(command_fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      inbox.append(chunk, static_cast<std::size_t>(got));
      while (const auto frame = inbox.next()) {
        bool retire = false;
        std::uint64_t position = 0;
        std::string started_at;
        Json line;
        if (frame->tag == WorkerFrameTag::run) {
          const auto asked = decode_run_frame(frame->payload);
          if (!asked) ::_exit(kMalformedCommandStatus);
          position = asked->position;
          started_at = asked->run_started_at;
          line = caller_ ? called_line(position, retire) : child_line(position);
        } else if (frame->tag == WorkerFrameTag::finish) {
          auto ended = decode_finish_frame(frame->payload);
          if (!ended) ::_exit(kMalformedCommandStatus);
          position = ended->position;
          started_at = ended->run_started_at;
          line = finished_line(std::move(*ended));
        } else {
          ::_exit(kMalformedCommandStatus);
        }
        const Json final = final_line(std::move(line), options_.solutions_kept, options_.line_keys, cpu_, started_at);
        const std::string answer =
            line_frame(position, retire, line_text(final), line_text(line_cut_to(final, tool_keys())));
        if (!write_all(result_fd_, answer) || retire) ::_exit(0);
      }
    }
    ::_exit(0);
  }

 private:
  // A worker given a command it cannot read ends with this status.
  static constexpr int kMalformedCommandStatus = 4;

  // `make`'s line, or the failure line of what stopped it.
  Json line_or_failure(const PlannedChallenge& planned, const std::function<Json()>& make) const {
    const CallOptions& call = options_.call;
    try {
      if (!planned.unreadable.empty()) {
        return failed_json(module_, planned, call, options_.certificate,
                           "the host could not read the challenge: " + printable_text(planned.unreadable));
      }
      return make();
    } catch (const AllocationRefused& refused) {
      return failed_json(
          module_, planned, call, options_.certificate,
          fmt::format("the host could not build the challenge: its request for {} bytes was refused", refused.size));
    } catch (const std::bad_alloc&) {
      return failed_json(module_, planned, call, options_.certificate,
                         "the host could not build the challenge: out of memory");
    } catch (const GeneratorError& refused) {
      return failed_json(module_, planned, call, options_.certificate,
                         std::string("the host could not build the challenge: ") + refused.what());
    } catch (const std::exception& error) {
      return failed_json(module_, planned, call, options_.certificate,
                         std::string("the host could not run it: ") + error.what());
    }
  }

  // The run in a child process of its own.
  Json child_line(std::uint64_t position) const {
    const PlannedChallenge planned = plan_.at(position);
    return line_or_failure(planned, [&] {
      return run_challenge_json(module_, planned, options_.call, options_.memory_limit, options_.certificate);
    });
  }

  // The run made here, on a fresh thread that builds the challenge too (so
  // that the thread's CPU clock holds the whole run when the limits count
  // from its start).
  Json called_line(std::uint64_t position, bool& retire) {
    const PlannedChallenge planned = plan_.at(position);
    Json line;
    // This thread waits while the run's thread allocates under the limit.
    return_unspent_budget();
    run_on_fresh_thread([&] {
      line = line_or_failure(planned, [&] {
        const auto run_started = std::chrono::steady_clock::now();
        const std::shared_ptr<const Formula> formula = challenge_formula(planned);
        const ChallengeLayout layout(*formula, planned.seed);
        CallOptions scoped = options_.call;
        if (scoped.limit_scope == LimitScope::run) scoped.limits_since = run_started;
        scoped.on_recording = [this](std::span<const std::uint8_t> solution) {
          write_all(result_fd_, solution_frame(solution));
        };
        const CpuTimes before = own_cpu_times();
        if (!write_all(result_fd_, begun_frame({position, before.user, before.system}))) ::_exit(0);
        WorkerCallRun made = caller_->call(*layout.challenge(), scoped, options_.memory_limit);
        retire = !made.process_clean;
        return result_json(module_, planned, *formula, made.run, options_.call, options_.certificate,
                           known_clauses_sha256(planned));
      });
    });
    return line;
  }

  // The line of a run whose worker ended during its call, from what that
  // worker sent, as finish_call_in_child makes it from what a child sent.
  Json finished_line(EndedWorkerRun ended) const {
    const PlannedChallenge planned = plan_.at(ended.position);
    return line_or_failure(planned, [&] {
      const std::shared_ptr<const Formula> formula = challenge_formula(planned);
      EndedRunFrames frames = decode_ended_run_frames(ended.frames);
      EndedCall end;
      end.wait_status = ended.wait_status;
      end.limit = frames.limit;
      if (frames.limit != RunLimit::none) {
        LimitSettings limits;
        limits.time_limit_seconds = options_.call.time_limit_seconds;
        limits.cpu_limit_seconds = options_.call.cpu_limit_seconds;
        end.limit_failure = limit_failure_text(frames.limit, limits);
      }
      end.recorded = std::move(frames.recorded);
      end.module_stdout = std::move(ended.module_stdout);
      IsolatedRun run = ended_call_run(std::move(end));
      run.seconds = ended.seconds;
      if (frames.figures) {
        run.user_seconds = frames.figures->user_seconds;
        run.system_seconds = frames.figures->system_seconds;
        run.max_rss_bytes = frames.figures->max_rss_bytes;
      } else {
        // Ended by a signal or _Exit: the worker's CPU time since the call
        // began, and no peak of the run's own (the worker's peak is of its
        // whole life).
        run.user_seconds = ended.user_seconds;
        run.system_seconds = ended.system_seconds;
      }
      return result_json(module_, planned, *formula, run, options_.call, options_.certificate);
    });
  }

  // The digest of a file's formula, taken at its first run: the plan holds
  // the formula for the whole batch.  None for a generated challenge, whose
  // formula is made for its run alone.
  const std::string* known_clauses_sha256(const PlannedChallenge& planned) {
    if (!planned.formula) return nullptr;
    const auto [found, added] = clauses_digests_.try_emplace(planned.formula.get());
    if (added) found->second = clauses_sha256(*planned.formula);
    return &found->second;
  }

  const ModuleHandle& module_;
  const BatchPlan& plan_;
  const BatchOptions& options_;
  std::unordered_map<const Formula*, std::string> clauses_digests_;
  std::optional<int> cpu_;
  int command_fd_;
  int result_fd_;
  std::optional<WorkerCaller> caller_;
};

}  // namespace

[[noreturn]] void serve_as_worker(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options,
                                  std::optional<int> cpu, int command_fd, int result_fd, int output_fd) {
  // Only the tool writes the result file; no run's process holds it.
  if (options.results != nullptr) options.results->close_inherited();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  keep_heap_between_runs();
  try {
    WorkerLoop loop(module, plan, options, cpu, command_fd, result_fd, output_fd);
    loop.serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sat-host: a worker could not start: %s\n", error.what());
    ::_exit(1);
  }
}

}  // namespace host
