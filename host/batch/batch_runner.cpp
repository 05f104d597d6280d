#include "host/batch/batch_runner.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "host/batch/worker_frames.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/descriptor_io.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/seed_hex.hpp"
#include "host/results/run_facts.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/fresh_thread.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/parent_death.hpp"
#include "host/runtime/process_usage.hpp"
#include "host/runtime/worker_call.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

volatile std::sig_atomic_t g_stop_signals = 0;
volatile std::sig_atomic_t g_first_stop_signal = 0;

extern "C" void count_stop_signal(int signal_number) {
  if (g_stop_signals == 0) g_first_stop_signal = signal_number;
  g_stop_signals = g_stop_signals + 1;
}

// While a batch runs: SIGINT, SIGTERM and SIGHUP (a closed terminal or a
// lost session: the batch ends as it does at SIGTERM) are counted (no
// SA_RESTART, so a signal wakes the wait at once) and SIGPIPE is ignored, so that a worker
// that has died shows as a failed write, not as the end of the tool.  The
// previous actions come back afterwards.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signals = 0;
    g_first_stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = count_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_interrupt_);
    sigaction(SIGTERM, &action, &previous_terminate_);
    sigaction(SIGHUP, &action, &previous_hangup_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_pipe_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
    sigaction(SIGHUP, &previous_hangup_, nullptr);
    sigaction(SIGPIPE, &previous_pipe_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int count() const { return g_stop_signals; }
  int first() const { return g_first_stop_signal; }

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
  struct sigaction previous_hangup_ {};
  struct sigaction previous_pipe_ {};
};

std::shared_ptr<const Formula> challenge_formula(const PlannedChallenge& planned) {
  if (planned.source != ChallengeSource::generated) return planned.formula;
  return std::make_shared<const Formula>(generate_formula(planned.seed, parse_track_text(planned.track)));
}

// Whatever ended the run: a solution recorded before fuel ran out still
// counts.  `last_satisfies` is known already (the line's satisfies).
bool any_solution_satisfies(const Formula& formula, const IsolatedRun& run, bool last_satisfies) {
  if (last_satisfies) return true;
  const auto& recordings = run.recordings();
  for (std::size_t i = 0; i + 1 < recordings.size(); ++i) {
    if (satisfies(formula, recordings[i])) return true;
  }
  return false;
}

Json result_json(const ModuleHandle& module, const PlannedChallenge& planned, const Formula& formula,
                 const IsolatedRun& run, const CallOptions& call, const CertificateInputs& certificate,
                 const std::string* known_clauses_sha256 = nullptr) {
  RunSubject subject;
  subject.module = module.path();
  subject.formula = &formula;
  subject.seed = planned.seed;
  subject.fuel_budget = call.fuel_budget;
  Json line = run_json(subject, run);
  line["index"] = planned.index;
  // A file's run has a track only when the file names one; its size is in
  // num_variables and num_clauses.
  line["track"] = planned.track.empty() ? Json(nullptr) : Json(planned.track);
  line["run"] = planned.run;
  if (planned.instance) line["instance"] = *planned.instance;
  line["file"] = planned.file.empty() ? Json(nullptr) : Json(planned.file);
  if (!planned.file_name.empty()) line["file_name"] = planned.file_name;
  if (!planned.file_origin.empty()) line["file_origin"] = planned.file_origin;
  line["solved"] = any_solution_satisfies(formula, run, line["satisfies"].get<bool>());
  add_certificate_keys(line, formula, certificate,
                       planned.source == ChallengeSource::generated ? std::optional(planned.track) : std::nullopt, run,
                       known_clauses_sha256);
  return line;
}

// The module's output is not guaranteed UTF-8; bad bytes are replaced.
std::string line_text(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The line of a run that has no result of its own (its worker died, the
// host could not build its challenge): recorded as crashed, with what went
// wrong.  It has the keys of every line, null where only the run could tell,
// and is made without building the challenge (which may be what failed): the
// variables come from the track or the file already read.
Json failed_json(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                 const CertificateInputs& certificate, const std::string& failure) {
  IsolatedRun run;
  run.outcome = RunOutcome::crashed;
  run.failure = failure;
  const Formula unknown;
  Json line = result_json(module, planned, unknown, run, call, certificate);
  line["num_variables"] = nullptr;
  line["num_clauses"] = nullptr;
  // Without the challenge there is no digest of it: such a line is no
  // certificate, as the host never made the run.
  line["clauses_sha256"] = nullptr;
  if (planned.formula) {
    line["num_variables"] = planned.formula->num_variables;
    line["num_clauses"] = planned.formula->num_clauses();
    line["clauses_sha256"] = clauses_sha256(*planned.formula);
  } else if (planned.source == ChallengeSource::generated) {
    try {
      line["num_variables"] = parse_track_text(planned.track).num_variables;
    } catch (const TrackTextError&) {}
  }
  line["exit_status"] = nullptr;
  line["term_signal"] = nullptr;
  return line;
}

// A run's line as the result file keeps it: with the solutions the batch
// keeps, the batch's own keys, where the run ran (the CPU of its worker with
// --pin) and when it was handed to its worker (the batch's own start is
// started_at).
Json final_line(Json line, const BatchOptions& options, std::optional<int> cpu, std::string_view run_started_at) {
  keep_solutions(line, options.solutions_kept);
  for (const auto& [key, value] : options.line_keys.items()) line[key] = value;
  line["cpu"] = cpu ? Json(*cpu) : Json(nullptr);
  line["run_started_at"] = run_started_at.empty() ? Json(nullptr) : Json(run_started_at);
  return line;
}

// What the tool reads of a line: the summary's facts, the progress line's
// and whether a stop signal ended the run.
const std::vector<const char*>& tool_keys() {
  static const std::vector<const char*> keys = [] {
    std::vector<const char*> all = run_facts_keys();
    all.push_back("runtime_signature");
    all.push_back("term_signal");
    return all;
  }();
  return keys;
}

// SIGINT, SIGTERM and SIGHUP come from outside, never from the module: a
// run or worker they end was stopped, as when a scheduler's cancel or a kill
// of the process group reaches every process of the batch at once.  Such a
// run has no result of its own; it counts as interrupted, gets no line, and
// --resume runs it again.
bool is_stop_signal(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
}

// A worker that could not be pinned to its CPU ends with this status.
constexpr int kPinFailedStatus = 3;

bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Now in UTC with milliseconds, as 2026-12-25T09:10:11.123Z.
std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

std::string progress_line(const Json& line) {
  std::string text = fmt::format("index={}", line["index"].get<std::uint64_t>());
  if (line["track"].is_string()) text += " track=" + line["track"].get<std::string>();
  if (line["file"].is_string()) text += " file=" + line["file"].get<std::string>();
  text += fmt::format(" run={} seed={} outcome={} solved={}", line["run"].get<std::uint64_t>(),
                      line["seed"].get<std::string>(), line["outcome"].get<std::string>(),
                      line["solved"].get<bool>() ? "yes" : "no");
  if (line["fuel_used"].is_number()) text += fmt::format(" fuel_used={}", line["fuel_used"].get<std::int64_t>());
  if (line["outcome"] == "out_of_fuel" && line["runtime_signature"].is_number()) {
    text += fmt::format(" signature={}", line["runtime_signature"].get<std::uint64_t>());
  }
  return text + fmt::format(" seconds={:.6f}", line["seconds"].get<double>());
}

// How long the tool waits for its workers before it looks again at the
// stop signals (and redraws the bar, which shows the elapsed time).
constexpr int kBarRedrawMs = 250;
constexpr int kStopCheckMs = 1000;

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

struct ProcessUsage {
  double user = 0;
  double system = 0;
};

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

ProcessUsage own_usage() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return {seconds_of(usage.ru_utime), seconds_of(usage.ru_stime)};
}

// The run of one challenge in a child process of its own.
Json run_challenge_json(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                        std::optional<std::uint64_t> memory_limit, const CertificateInputs& certificate) {
  const auto run_started = std::chrono::steady_clock::now();
  const double cpu_at_start = own_cpu_seconds();
  std::shared_ptr<const Formula> formula;
  {
    // A refusal while building is raised, not the end of this process, so a
    // challenge too big to build becomes its own failure line.
    const ScopedAllocFailureMode unwind(AllocFailureMode::unwind);
    formula = challenge_formula(planned);
  }
  const ChallengeLayout layout(*formula, planned.seed);
  CallOptions scoped = call;
  if (call.limit_scope == LimitScope::run) {
    scoped.limits_since = run_started;
    scoped.cpu_seconds_before_call = own_cpu_seconds() - cpu_at_start;
  }
  ChildCall child;
  {
    // The run's process inherits the limit; this process lifts it again at once.
    const ScopedMemoryLimit limit(memory_limit);
    child = start_call_in_child(module, *layout.challenge(), scoped);
  }
  const IsolatedRun run = finish_call_in_child(child);
  return result_json(module, planned, *formula, run, call, certificate);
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
        const Json final = final_line(std::move(line), options_, cpu_, started_at);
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
        std::shared_ptr<const Formula> formula;
        {
          // A refusal while building is raised, so that a challenge too big
          // to build becomes its own failure line.
          const ScopedAllocFailureMode unwind(AllocFailureMode::unwind);
          formula = challenge_formula(planned);
        }
        const ChallengeLayout layout(*formula, planned.seed);
        CallOptions scoped = options_.call;
        if (scoped.limit_scope == LimitScope::run) scoped.limits_since = run_started;
        scoped.on_recording = [this](std::span<const std::uint8_t> solution) {
          write_all(result_fd_, solution_frame(solution));
        };
        const ProcessUsage before = own_usage();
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
      std::shared_ptr<const Formula> formula;
      {
        const ScopedAllocFailureMode unwind(AllocFailureMode::unwind);
        formula = challenge_formula(planned);
      }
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

struct Worker {
  pid_t pid = -1;
  std::optional<int> cpu;      // the CPU it is pinned to, with --pin
  std::string run_started_at;  // when its current run was handed to it
  int command_fd = -1;
  int result_fd = -1;
  int output_fd = -1;  // the module's output file, when the worker calls the module itself
  FrameInbox inbox;
  std::optional<std::uint64_t> running;  // position in the plan
  // While the worker makes the call itself: from its 'B' frame on, what
  // the tool needs should the call end the worker.
  bool call_begun = false;
  std::chrono::steady_clock::time_point begun_at;
  ProcessUsage usage_at_begin;
  std::string run_frames;
  bool finishing = false;  // its run is another worker's, which ended during the call
  bool retiring = false;   // it said it ends after its line
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The workers of one batch.  Whatever way the batch ends, the destructor
// leaves no worker behind.
class WorkerPool {
 public:
  WorkerPool(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options, Isolation isolation,
             unsigned count)
      : module_(module), plan_(plan), options_(options), isolation_(isolation) {
    // Buffered output would otherwise be written again by every worker.
    std::fflush(stdout);
    std::fflush(stderr);
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back();
      start(workers_.back());
    }
  }
  ~WorkerPool() {
    for (Worker& worker : workers_) {
      close_fd(worker.command_fd);
      close_fd(worker.result_fd);
      if (worker.pid > 0) {
        ::kill(-worker.pid, SIGKILL);
        int status = 0;
        struct rusage usage {};
        reap(worker, status, usage);
      }
      close_fd(worker.output_fd);
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::vector<Worker>& workers() { return workers_; }

  // Waits for an ended worker; how it ended, in words, its wait status and
  // what it used.
  static std::string reap(Worker& worker, int& status, struct rusage& usage) {
    status = 0;
    while (::wait4(worker.pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    worker.pid = -1;
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  void kill_all() {
    for (Worker& worker : workers_) {
      if (worker.pid > 0) ::kill(-worker.pid, SIGKILL);
    }
  }

  // Forks a worker into `worker`, an ended one's place or a new one.  A
  // HostError when no process can be made.
  void start(Worker& worker) {
    const std::size_t slot = static_cast<std::size_t>(&worker - workers_.data());
    const std::optional<int> cpu =
        slot < options_.pinned_cpus.size() ? std::optional(options_.pinned_cpus[slot]) : std::nullopt;
    close_fd(worker.output_fd);
    const int output = isolation_ == Isolation::worker ? make_call_output_file() : -1;
    int command[2];
    int result[2];
    try {
      make_pipe_pair(command, result);
    } catch (...) {
      if (output >= 0) ::close(output);
      throw;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      for (const int fd : {command[0], command[1], result[0], result[1], output}) {
        if (fd >= 0) ::close(fd);
      }
      throw HostError(std::string("cannot fork a worker: ") + std::strerror(error));
    }
    if (pid == 0) {
      end_with_parent(parent);
      ::setpgid(0, 0);
      for (Worker& other : workers_) {
        for (const int fd : {other.command_fd, other.result_fd, other.output_fd}) {
          if (fd >= 0) ::close(fd);
        }
      }
      ::close(command[1]);
      ::close(result[0]);
      // Its runs' processes inherit the CPU.  The batch checked every CPU
      // before it started; one taken away since ends the worker, and its run
      // is recorded with the exit status.
      if (cpu && !pin_to_cpu(*cpu)) ::_exit(kPinFailedStatus);
      serve_as_worker(cpu, command[0], result[1], output);
    }
    ::setpgid(pid, pid);  // also here, so that a kill right away finds the group
    ::close(command[0]);
    ::close(result[1]);
    worker = Worker{};
    worker.pid = pid;
    worker.command_fd = command[1];
    worker.result_fd = result[0];
    worker.output_fd = output;
    worker.cpu = cpu;
  }

 private:
  [[noreturn]] void serve_as_worker(std::optional<int> cpu, int command_fd, int result_fd, int output_fd) {
    // Only the tool writes the result file; no run's process holds it.
    if (options_.results != nullptr) options_.results->close_inherited();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    keep_heap_between_runs();
    try {
      WorkerLoop loop(module_, plan_, options_, cpu, command_fd, result_fd, output_fd);
      loop.serve();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "sat-host: a worker could not start: %s\n", error.what());
      ::_exit(1);
    }
  }

  const ModuleHandle& module_;
  const BatchPlan& plan_;
  const BatchOptions& options_;
  Isolation isolation_;
  std::vector<Worker> workers_;
};

// One batch as the tool runs it: hands positions of the plan to the
// workers, records the line of every run as it comes, replaces workers that
// end and stops at a signal.
class BatchSession {
 public:
  BatchSession(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options)
      : module_(module),
        plan_(plan),
        options_(options),
        isolation_(batch_isolation(options.isolate, options.call)),
        progress_(options.progress, plan.size()),
        pool_(module, plan, options, isolation_,
              static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options.jobs), plan.size()))) {}

  BatchOutcome run() {
    for (Worker& worker : pool_.workers()) dispatch(worker);
    while (wait_for_workers()) {}
    record_runs_no_worker_took();
    progress_.close();
    outcome_.not_started = plan_.size() - next_;
    outcome_.stopped = stop_.count() > 0;
    outcome_.stop_signal = stop_.first();
    return std::move(outcome_);
  }

 private:
  bool stopping() const { return stop_.count() > 0; }

  // Hands the next run to an idle worker, or tells it there is no more work.
  void dispatch(Worker& worker) {
    if (!stopping() && !outcome_.write_failed && next_ < plan_.size()) {
      const std::uint64_t position = next_++;
      worker.running = position;
      worker.run_started_at = utc_now_text();
      if (write_all(worker.command_fd, run_frame({position, worker.run_started_at}))) return;
      // The worker is gone; its end of the result pipe will show how.
    }
    close_fd(worker.command_fd);
  }

  // One round: waits for output of the workers and takes it.  False once
  // no worker is left.
  bool wait_for_workers() {
    std::vector<pollfd> fds;
    std::vector<Worker*> polled;
    for (Worker& worker : pool_.workers()) {
      if (worker.result_fd < 0) continue;
      fds.push_back({worker.result_fd, POLLIN, 0});
      polled.push_back(&worker);
    }
    if (fds.empty()) return false;
    if (stopping()) {
      // No new runs; idle workers are told there is no more work.
      for (Worker& worker : pool_.workers()) {
        if (!worker.running) close_fd(worker.command_fd);
      }
      if (stop_.count() > 1 && !killed_) {
        pool_.kill_all();
        killed_ = true;
      }
    }
    const int ready =
        ::poll(fds.data(), fds.size(), options_.progress == ProgressStyle::bar ? kBarRedrawMs : kStopCheckMs);
    if (ready < 0 && errno != EINTR) {
      throw HostError(std::string("cannot wait for the workers: ") + std::strerror(errno));
    }
    if (ready <= 0) return true;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) take_output(*polled[i]);
    }
    return true;
  }

  void take_output(Worker& worker) {
    char chunk[1 << 16];
    const ssize_t got = ::read(worker.result_fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      worker_ended(worker);
      return;
    }
    worker.inbox.append(chunk, static_cast<std::size_t>(got));
    while (const auto frame = worker.inbox.next()) take_frame(worker, *frame);
  }

  void take_frame(Worker& worker, const WorkerFrame& frame) {
    switch (frame.tag) {
      case WorkerFrameTag::begun:
        if (const auto begun = decode_begun_frame(frame.payload)) {
          worker.call_begun = true;
          worker.begun_at = std::chrono::steady_clock::now();
          worker.usage_at_begin = {begun->user_seconds, begun->system_seconds};
          worker.run_frames.clear();
        }
        return;
      case WorkerFrameTag::solution:
      case WorkerFrameTag::exit_figures:
      case WorkerFrameTag::limit:
        if (worker.call_begun) worker.run_frames.append(frame.whole);
        return;
      case WorkerFrameTag::line:
        if (const auto line = decode_line_frame(frame.payload)) {
          worker.call_begun = false;
          worker.run_frames.clear();
          worker.finishing = false;
          record(worker, line->position, std::string(line->line), Json::parse(line->read_by_tool));
          if (line->retire) {
            worker.retiring = true;
            close_fd(worker.command_fd);
          } else {
            dispatch(worker);
          }
        }
        return;
      default:
        return;  // the worker sends no other frame
    }
  }

  // The worker has ended: its run gets a line (made by a fresh worker from
  // what the ended one sent, when the call had begun in it), and a new worker
  // takes its place while there is work left.
  void worker_ended(Worker& worker) {
    close_fd(worker.result_fd);
    close_fd(worker.command_fd);
    int status = 0;
    struct rusage usage {};
    const std::string how = WorkerPool::reap(worker, status, usage);
    const bool retired = worker.retiring;
    if (!worker.running) {
      close_fd(worker.output_fd);
      if (retired) replace(worker);
      return;
    }
    const std::uint64_t position = *worker.running;
    worker.running.reset();
    if (killed_ || (WIFSIGNALED(status) && is_stop_signal(WTERMSIG(status)))) {
      ++outcome_.interrupted;
      close_fd(worker.output_fd);
      return;
    }
    if (worker.call_begun && !worker.finishing) {
      EndedWorkerRun ended;
      ended.position = position;
      ended.wait_status = status;
      ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - worker.begun_at).count();
      ended.user_seconds = seconds_of(usage.ru_utime) - worker.usage_at_begin.user;
      ended.system_seconds = seconds_of(usage.ru_stime) - worker.usage_at_begin.system;
      ended.module_stdout = read_call_output(worker.output_fd);
      ended.frames = std::move(worker.run_frames);
      if (finish_in_fresh_worker(worker, std::move(ended))) return;
    }
    close_fd(worker.output_fd);
    record_own(worker, position,
               failed_json(module_, plan_[position], options_.call, options_.certificate,
                           "its worker process ended during the run (" + how + ")"));
    if (!stopping()) replace(worker);
  }

  // A fresh worker in the ended one's place makes the line of its run.
  bool finish_in_fresh_worker(Worker& worker, EndedWorkerRun ended) {
    const std::string started_at = worker.run_started_at;
    try {
      pool_.start(worker);
    } catch (const HostError&) {
      return false;
    }
    worker.running = ended.position;
    worker.run_started_at = started_at;
    worker.finishing = true;
    ended.run_started_at = started_at;
    if (!write_all(worker.command_fd, finish_frame(ended))) close_fd(worker.command_fd);
    return true;
  }

  void replace(Worker& worker) {
    if (stopping() || outcome_.write_failed || next_ >= plan_.size()) return;
    try {
      pool_.start(worker);
    } catch (const HostError&) {
      return;  // the other workers go on; what none can run is recorded at the end
    }
    dispatch(worker);
  }

  // A line the tool made itself (its worker could not): the batch's keys
  // are added here.
  void record_own(Worker& worker, std::uint64_t position, const Json& made) {
    const Json final = final_line(made, options_, worker.cpu, worker.run_started_at);
    record(worker, position, line_text(final), line_cut_to(final, tool_keys()));
  }

  // A run's line, final as the file keeps it, and `line` its keys the tool
  // reads (tool_keys).
  void record(Worker& worker, std::uint64_t position, std::string text, const Json& line) {
    if (worker.running == position) worker.running.reset();
    if (line["outcome"] == "crashed" && line["term_signal"].is_number_integer() &&
        is_stop_signal(line["term_signal"].get<int>())) {
      ++outcome_.interrupted;
      return;
    }
    if (options_.results != nullptr && !options_.results->append(text)) {
      // Nothing more can be kept: no new run starts, and this run is not
      // counted, so that the summary describes the file.
      outcome_.write_failed = true;
      ++outcome_.unwritten;
      progress_.finished(false, progress_line(line) + " (not written)");
      return;
    }
    if (options_.on_line) options_.on_line(text);
    // The summary reads the line as `report` reads it from the file.
    outcome_.runs.push_back(run_facts(line));
    if (options_.kept_lines != nullptr) options_.kept_lines->push_back(text);
    progress_.finished(line["solved"].get<bool>(),
                       options_.progress == ProgressStyle::lines ? progress_line(line) : std::string());
  }

  // Runs that no worker was left to take (every one of them ended and none
  // could be started again) are recorded, not dropped; after a failed write
  // nothing more can be, and they are counted as not started.
  void record_runs_no_worker_took() {
    if (stopping() || outcome_.write_failed) return;
    Worker none;
    for (; next_ < plan_.size(); ++next_) {
      record_own(none, next_,
                 failed_json(module_, plan_[next_], options_.call, options_.certificate,
                             "not run: no worker process was left"));
    }
  }

  const ModuleHandle& module_;
  const BatchPlan& plan_;
  const BatchOptions& options_;
  const Isolation isolation_;
  BatchOutcome outcome_;
  StopSignals stop_;
  Progress progress_;
  WorkerPool pool_;
  std::size_t next_ = 0;
  bool killed_ = false;
};

}  // namespace

std::string run_challenge_line(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                               std::optional<std::uint64_t> memory_limit, const CertificateInputs& certificate) {
  return line_text(run_challenge_json(module, planned, call, memory_limit, certificate));
}

BatchOutcome run_batch(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options) {
  BatchSession session(module, plan, options);
  return session.run();
}

}  // namespace host
