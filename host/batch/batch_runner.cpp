#include "host/batch/batch_runner.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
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

#include <fmt/format.h>

#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/descriptor_io.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/seed_hex.hpp"
#include "host/results/run_facts.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/parent_death.hpp"
#include "host/runtime/process_usage.hpp"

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

// Whatever ended the run: a solution recorded before fuel ran out still counts.
bool any_solution_satisfies(const Formula& formula, const IsolatedRun& run) {
  for (const auto& solution : run.recordings()) {
    if (satisfies(formula, solution)) return true;
  }
  return false;
}

Json result_json(const ModuleHandle& module, const PlannedChallenge& planned, const Formula& formula,
                 const IsolatedRun& run, const CallOptions& call, const CertificateInputs& certificate) {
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
  line["solved"] = any_solution_satisfies(formula, run);
  add_certificate_keys(line, formula, certificate,
                       planned.source == ChallengeSource::generated ? std::optional(planned.track) : std::nullopt, run);
  return line;
}

// The module's output is not guaranteed UTF-8; bad bytes are replaced.
std::string line_text(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string result_line(const ModuleHandle& module, const PlannedChallenge& planned, const Formula& formula,
                        const IsolatedRun& run, const CallOptions& call, const CertificateInputs& certificate) {
  return line_text(result_json(module, planned, formula, run, call, certificate));
}

// The line of a run that has no result of its own (its worker died, the
// host could not build its challenge): recorded as crashed, with what went
// wrong.  It has the keys of every line, null where only the run could tell,
// and is made without building the challenge (which may be what failed): the
// variables come from the track or the file already read.
std::string failed_line(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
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
  return line_text(line);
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

// Worker to tool: position in the plan (8 bytes), line length (8 bytes), line.
// Tool to worker: a position in the plan (8 bytes); the end of the pipe
// means no more work.
constexpr std::size_t kFrameHeader = 16;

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

[[noreturn]] void worker_main(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options,
                              int command_fd, int result_fd) {
  const CallOptions& call = options.call;
  // Only the tool writes the result file; no run's process holds it.
  if (options.results != nullptr) options.results->close_inherited();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  keep_heap_between_runs();
  std::uint64_t position = 0;
  while (read_all(command_fd, &position, sizeof position)) {
    const PlannedChallenge planned = plan.at(position);
    std::string line;
    try {
      if (!planned.unreadable.empty()) {
        line = failed_line(module, planned, call, options.certificate,
                           "the host could not read the challenge: " + printable_text(planned.unreadable));
      } else {
        line = run_challenge_line(module, planned, call, options.memory_limit, options.certificate);
      }
    } catch (const AllocationRefused& refused) {
      line = failed_line(
          module, planned, call, options.certificate,
          fmt::format("the host could not build the challenge: its request for {} bytes was refused", refused.size));
    } catch (const std::bad_alloc&) {
      line = failed_line(module, planned, call, options.certificate,
                         "the host could not build the challenge: out of memory");
    } catch (const GeneratorError& refused) {
      line = failed_line(module, planned, call, options.certificate,
                         std::string("the host could not build the challenge: ") + refused.what());
    } catch (const std::exception& error) {
      line = failed_line(module, planned, call, options.certificate,
                         std::string("the host could not run it: ") + error.what());
    }
    std::string frame(kFrameHeader, '\0');
    const std::uint64_t length = line.size();
    std::memcpy(frame.data(), &position, 8);
    std::memcpy(frame.data() + 8, &length, 8);
    frame += line;
    if (!write_all(result_fd, frame)) break;
  }
  ::_exit(0);
}

struct Worker {
  pid_t pid = -1;
  std::optional<int> cpu;      // the CPU it is pinned to, with --pin
  std::string run_started_at;  // when its current run was handed to it
  int command_fd = -1;
  int result_fd = -1;
  std::string inbox;
  std::optional<std::uint64_t> running;  // position in the plan
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The workers of one batch.  Whatever way the batch ends, the destructor
// leaves no worker behind.
class WorkerPool {
 public:
  WorkerPool(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options, unsigned count)
      : module_(module), plan_(plan), options_(options) {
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
        reap(worker, status);
      }
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::vector<Worker>& workers() { return workers_; }

  // Waits for an ended worker; how it ended, in words, and its wait status.
  static std::string reap(Worker& worker, int& status) {
    status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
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
    int command[2];
    int result[2];
    make_pipe_pair(command, result);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      for (const int fd : {command[0], command[1], result[0], result[1]}) ::close(fd);
      throw HostError(std::string("cannot fork a worker: ") + std::strerror(error));
    }
    if (pid == 0) {
      end_with_parent(parent);
      ::setpgid(0, 0);
      for (Worker& other : workers_) {
        if (other.command_fd >= 0) ::close(other.command_fd);
        if (other.result_fd >= 0) ::close(other.result_fd);
      }
      ::close(command[1]);
      ::close(result[0]);
      // Its runs' processes inherit the CPU.  The batch checked every CPU
      // before it started; one taken away since ends the worker, and its run
      // is recorded with the exit status.
      if (cpu && !pin_to_cpu(*cpu)) ::_exit(kPinFailedStatus);
      worker_main(module_, plan_, options_, command[0], result[1]);
    }
    ::setpgid(pid, pid);  // also here, so that a kill right away finds the group
    ::close(command[0]);
    ::close(result[1]);
    worker = Worker{};
    worker.pid = pid;
    worker.command_fd = command[1];
    worker.result_fd = result[0];
    worker.cpu = cpu;
  }

 private:
  const ModuleHandle& module_;
  const BatchPlan& plan_;
  const BatchOptions& options_;
  std::vector<Worker> workers_;
};

}  // namespace

std::string run_challenge_line(const ModuleHandle& module, const PlannedChallenge& planned, const CallOptions& call,
                               std::optional<std::uint64_t> memory_limit, const CertificateInputs& certificate) {
  const auto run_started = std::chrono::steady_clock::now();
  const double cpu_at_start = own_cpu_seconds();
  // A refusal while building is raised, not the end of this process, so a
  // challenge too big to build becomes its own failure line.
  const AllocFailureMode mode = alloc_failure_mode();
  set_alloc_failure_mode(AllocFailureMode::unwind);
  std::shared_ptr<const Formula> formula;
  try {
    formula = challenge_formula(planned);
  } catch (...) {
    set_alloc_failure_mode(mode);
    throw;
  }
  set_alloc_failure_mode(mode);
  const ChallengeLayout layout(*formula, planned.seed);
  // The run's process inherits the limit; this process lifts it again at once.
  if (memory_limit) set_memory_limit(memory_limit);
  CallOptions scoped = call;
  if (call.limit_scope == LimitScope::run) {
    scoped.limits_since = run_started;
    scoped.cpu_seconds_before_call = own_cpu_seconds() - cpu_at_start;
  }
  ChildCall child;
  try {
    child = start_call_in_child(module, *layout.challenge(), scoped);
  } catch (...) {
    if (memory_limit) set_memory_limit(std::nullopt);
    throw;
  }
  if (memory_limit) set_memory_limit(std::nullopt);
  const IsolatedRun run = finish_call_in_child(child);
  return result_line(module, planned, *formula, run, call, certificate);
}

BatchOutcome run_batch(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options) {
  BatchOutcome outcome;
  StopSignals stop;
  Progress progress(options.progress, plan.size());
  const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options.jobs), plan.size()));
  WorkerPool pool(module, plan, options, jobs);
  std::size_t next = 0;
  bool killed = false;

  const auto dispatch = [&](Worker& worker) {
    if (stop.count() == 0 && !outcome.write_failed && next < plan.size()) {
      const std::uint64_t position = next++;
      worker.running = position;
      worker.run_started_at = utc_now_text();
      if (write_all(worker.command_fd, std::string_view(reinterpret_cast<const char*>(&position), sizeof position))) {
        return;
      }
      // The worker is gone; its end of the result pipe will show how.
    }
    close_fd(worker.command_fd);
  };

  const auto record = [&](Worker& worker, std::uint64_t position, std::string text) {
    if (worker.running == position) worker.running.reset();
    Json line = Json::parse(text);
    if (line["outcome"] == "crashed" && line["term_signal"].is_number_integer() &&
        is_stop_signal(line["term_signal"].get<int>())) {
      ++outcome.interrupted;
      return;
    }
    keep_solutions(line, options.solutions_kept);
    for (const auto& [key, value] : options.line_keys.items()) line[key] = value;
    // Where and when the run ran: the CPU of its worker with --pin, and the
    // moment the run was handed to its worker (the batch's own start is
    // started_at).
    line["cpu"] = worker.cpu ? Json(*worker.cpu) : Json(nullptr);
    line["run_started_at"] = worker.run_started_at.empty() ? Json(nullptr) : Json(worker.run_started_at);
    text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (options.results != nullptr && !options.results->append(text)) {
      // Nothing more can be kept: no new run starts, and this run is not
      // counted, so that the summary describes the file.
      outcome.write_failed = true;
      ++outcome.unwritten;
      progress.finished(false, progress_line(line) + " (not written)");
      return;
    }
    if (options.on_line) options.on_line(text);
    // The summary reads the line as `report` reads it from the file.
    outcome.runs.push_back(run_facts(line));
    if (options.kept_lines != nullptr) options.kept_lines->push_back(text);
    progress.finished(line["solved"].get<bool>(), progress_line(line));
  };

  for (Worker& worker : pool.workers()) dispatch(worker);
  while (true) {
    std::vector<pollfd> fds;
    std::vector<Worker*> polled;
    for (Worker& worker : pool.workers()) {
      if (worker.result_fd < 0) continue;
      fds.push_back({worker.result_fd, POLLIN, 0});
      polled.push_back(&worker);
    }
    if (fds.empty()) break;
    if (stop.count() > 0) {
      // No new runs; idle workers are told there is no more work.
      for (Worker& worker : pool.workers()) {
        if (!worker.running) close_fd(worker.command_fd);
      }
      if (stop.count() > 1 && !killed) {
        pool.kill_all();
        killed = true;
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), options.progress == ProgressStyle::bar ? 250 : 1000);
    if (ready < 0 && errno != EINTR)
      throw HostError(std::string("cannot wait for the workers: ") + std::strerror(errno));
    if (ready <= 0) continue;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker& worker = *polled[i];
      char chunk[1 << 16];
      const ssize_t got = ::read(worker.result_fd, chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) {
        worker.inbox.append(chunk, static_cast<std::size_t>(got));
        while (worker.inbox.size() >= kFrameHeader) {
          std::uint64_t position = 0;
          std::uint64_t length = 0;
          std::memcpy(&position, worker.inbox.data(), 8);
          std::memcpy(&length, worker.inbox.data() + 8, 8);
          if (worker.inbox.size() - kFrameHeader < length) break;
          std::string text = worker.inbox.substr(kFrameHeader, length);
          worker.inbox.erase(0, kFrameHeader + length);
          record(worker, position, std::move(text));
          dispatch(worker);
        }
        continue;
      }
      // The worker has ended: its run gets a line of its own, and a new
      // worker takes its place while there is work left.
      close_fd(worker.result_fd);
      close_fd(worker.command_fd);
      int status = 0;
      const std::string how = WorkerPool::reap(worker, status);
      if (!worker.running) continue;
      const std::uint64_t position = *worker.running;
      worker.running.reset();
      if (killed || (WIFSIGNALED(status) && is_stop_signal(WTERMSIG(status)))) {
        ++outcome.interrupted;
      } else {
        record(worker, position,
               failed_line(module, plan[position], options.call, options.certificate,
                           "its worker process ended during the run (" + how + ")"));
      }
      if (stop.count() > 0 || next >= plan.size()) continue;
      try {
        pool.start(worker);
      } catch (const HostError&) {
        continue;  // the other workers go on; what none can run is recorded below
      }
      dispatch(worker);
    }
  }
  // Runs that no worker was left to take (every one of them ended and none
  // could be started again) are recorded, not dropped; after a failed write
  // nothing more can be, and they are counted as not started.
  if (stop.count() == 0 && !outcome.write_failed) {
    Worker none;
    for (; next < plan.size(); ++next) {
      record(none, next,
             failed_line(module, plan[next], options.call, options.certificate, "not run: no worker process was left"));
    }
  }
  progress.close();
  outcome.not_started = plan.size() - next;
  outcome.stopped = stop.count() > 0;
  outcome.stop_signal = stop.first();
  return outcome;
}

}  // namespace host
