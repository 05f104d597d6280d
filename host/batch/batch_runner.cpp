#include "host/batch/batch_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "host/batch/run_lines.hpp"
#include "host/batch/worker_frames.hpp"
#include "host/batch/worker_pool.hpp"
#include "host/model/descriptor_io.hpp"
#include "host/results/run_facts.hpp"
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

// SIGINT, SIGTERM and SIGHUP come from outside, never from the module: a
// run or worker they end was stopped, as when a scheduler's cancel or a kill
// of the process group reaches every process of the batch at once.  Such a
// run has no result of its own; it counts as interrupted, gets no line, and
// --resume runs it again.
bool is_stop_signal(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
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
      ended.user_seconds = timeval_seconds(usage.ru_utime) - worker.usage_at_begin.user;
      ended.system_seconds = timeval_seconds(usage.ru_stime) - worker.usage_at_begin.system;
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
    const Json final = final_line(made, options_.solutions_kept, options_.line_keys, worker.cpu, worker.run_started_at);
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
