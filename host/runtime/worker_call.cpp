#include "host/runtime/worker_call.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/process_usage.hpp"

namespace host {
namespace {

// What the limits' signal handler and the exit hook need, set once per
// process by the WorkerCaller.
int g_limit_fd = -1;
const std::string* g_wall_limit_frame = nullptr;
const std::string* g_cpu_limit_frame = nullptr;
WorkerCaller* g_caller = nullptr;
// Set by the call's thread around the module call alone: a timer that fires
// once the call has returned (or before it starts) changes nothing.
volatile std::sig_atomic_t g_call_running = 0;
pthread_t g_call_thread;

constexpr int kWallLimit = 1;
constexpr int kCpuLimit = 2;

int limit_signal() { return SIGRTMIN; }

// Async-signal-safe: write(2) and kill(2) only.
extern "C" void on_limit_timer(int, siginfo_t* info, void*) {
  if (g_call_running == 0) return;
  const std::string* frame = info->si_value.sival_int == kCpuLimit ? g_cpu_limit_frame : g_wall_limit_frame;
  if (frame != nullptr) {
    const char* at = frame->data();
    std::size_t left = frame->size();
    while (left > 0) {
      const ssize_t wrote = ::write(g_limit_fd, at, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      at += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
  }
  ::kill(::getpid(), SIGKILL);
}

// The calling thread's CPU time: the total from its CPU clock, which the
// kernel brings up to date when read, and the split between user and
// system mode from its rusage, whose figures lag behind by up to the time
// since the thread last left the CPU (a run of a millisecond can read 0).
struct ThreadUsage {
  double total = 0;
  double user = 0;  // rusage's, for the split
  double system = 0;
};

ThreadUsage thread_usage() {
  ThreadUsage usage;
  timespec clock{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &clock);
  usage.total = static_cast<double>(clock.tv_sec) + static_cast<double>(clock.tv_nsec) * 1e-9;
  struct rusage figures {};
  ::getrusage(RUSAGE_THREAD, &figures);
  usage.user = timeval_seconds(figures.ru_utime);
  usage.system = timeval_seconds(figures.ru_stime);
  return usage;
}

// /proc/self/status, opened once: each read from its start shows it anew.
int g_status_fd = -1;

// The process's peak resident set since it was last reset (VmHWM), in bytes.
std::optional<std::uint64_t> resident_peak_bytes() {
  if (g_status_fd < 0) return std::nullopt;
  char text[8192];
  std::size_t size = 0;
  while (size < sizeof text - 1) {
    const ssize_t got = ::pread(g_status_fd, text + size, sizeof text - 1 - size, static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  text[size] = '\0';
  const char* field = std::strstr(text, "\nVmHWM:");
  if (field == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long long kilobytes = std::strtoull(field + 7, &end, 10);
  if (end == field + 7) return std::nullopt;
  return static_cast<std::uint64_t>(kilobytes) * 1024;
}

ThreadUsage g_usage_before_call;
bool g_peak_reset = false;

RunFigures figures_since(const ThreadUsage& before, bool peak_reset) {
  const ThreadUsage now = thread_usage();
  RunFigures figures;
  const double total = std::max(0.0, now.total - before.total);
  const double user = now.user - before.user;
  const double system = now.system - before.system;
  // The clock's total, split as rusage splits it (all user time when rusage
  // has seen none of it yet: the module makes no system calls of its own).
  figures.system_seconds = user + system > 0 ? total * std::clamp(system / (user + system), 0.0, 1.0) : 0.0;
  figures.user_seconds = total - figures.system_seconds;
  if (peak_reset) figures.max_rss_bytes = resident_peak_bytes();
  return figures;
}

extern "C" void report_run_at_exit() {
  if (g_caller == nullptr || g_call_running == 0 || !pthread_equal(pthread_self(), g_call_thread)) return;
  g_call_running = 0;
  const RunFigures figures = figures_since(g_usage_before_call, g_peak_reset);
  g_caller->report_exit(figures);
}

timespec as_timespec(std::chrono::nanoseconds span) {
  // A zero value would disarm the timer: a limit already used up fires at once.
  const auto nanoseconds = std::max<std::chrono::nanoseconds::rep>(span.count(), 1);
  return {static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
}

std::chrono::nanoseconds seconds_span(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// A timer on `clock` that signals the calling thread with `kind` at `when`.
class LimitTimer {
 public:
  LimitTimer(clockid_t clock, int kind, timespec when, bool absolute) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = limit_signal();
    event.sigev_value.sival_int = kind;
    event._sigev_un._tid = ::gettid();
    if (::timer_create(clock, &event, &timer_) != 0) {
      throw HostError(std::string("cannot make a timer for the run's limit: ") + std::strerror(errno));
    }
    itimerspec expiry{};
    expiry.it_value = when;
    if (::timer_settime(timer_, absolute ? TIMER_ABSTIME : 0, &expiry, nullptr) != 0) {
      const int error = errno;
      ::timer_delete(timer_);
      throw HostError(std::string("cannot set a timer for the run's limit: ") + std::strerror(error));
    }
  }
  ~LimitTimer() { ::timer_delete(timer_); }
  LimitTimer(const LimitTimer&) = delete;
  LimitTimer& operator=(const LimitTimer&) = delete;

 private:
  timer_t timer_{};
};

// The timers of one call's limits, as CallOptions counts them.
struct CallLimitTimers {
  explicit CallLimitTimers(const CallOptions& options) {
    if (options.time_limit_seconds) {
      if (options.limits_since) {
        const auto deadline = *options.limits_since + seconds_span(*options.time_limit_seconds);
        wall.emplace(CLOCK_MONOTONIC, kWallLimit, as_timespec(deadline.time_since_epoch()), true);
      } else {
        wall.emplace(CLOCK_MONOTONIC, kWallLimit, as_timespec(seconds_span(*options.time_limit_seconds)), false);
      }
    }
    if (options.cpu_limit_seconds) {
      // With limits_since the run started on this thread, whose clock began
      // with it: the limit is on the thread's whole CPU time.
      cpu.emplace(CLOCK_THREAD_CPUTIME_ID, kCpuLimit, as_timespec(seconds_span(*options.cpu_limit_seconds)),
                  options.limits_since.has_value());
    }
  }
  std::optional<LimitTimer> wall;
  std::optional<LimitTimer> cpu;
};

}  // namespace

WorkerCaller::WorkerCaller(const ModuleHandle& module, int stdout_fd, WorkerCallSetup setup)
    : module_(module), setup_(std::move(setup)) {
  std::fflush(stdout);
  if (::dup2(stdout_fd, STDOUT_FILENO) < 0) {
    throw HostError(std::string("cannot send the module's output to its file: ") + std::strerror(errno));
  }
  g_limit_fd = setup_.limit_fd;
  g_wall_limit_frame = &setup_.wall_limit_frame;
  g_cpu_limit_frame = &setup_.cpu_limit_frame;
  g_caller = this;
  struct sigaction action {};
  action.sa_sigaction = on_limit_timer;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(limit_signal(), &action, nullptr);
  std::atexit(report_run_at_exit);
  // Without it, runs have no peak of their own (max_rss_bytes is null).
  clear_refs_fd_ = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  g_status_fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
}

void WorkerCaller::report_exit(const RunFigures& figures) {
  if (setup_.at_exit) setup_.at_exit(figures);
}

WorkerCallRun WorkerCaller::call(const Challenge& challenge, const CallOptions& options,
                                 std::optional<std::uint64_t> memory_limit) {
  // The state a fresh process starts the call with.
  std::atomic_ref<std::uint64_t>(*module_.counters().runtime_signature)
      .store(module_.signature_at_load(), std::memory_order_relaxed);
  std::fflush(stdout);
  // Empty unless the last call wrote (the module writes only as fuel runs
  // out, which ends the process).
  if (output_written_ && (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)) {
    throw HostError(std::string("cannot empty the module's output file: ") + std::strerror(errno));
  }
  output_written_ = false;
  g_peak_reset = clear_refs_fd_ >= 0 && ::pwrite(clear_refs_fd_, "5", 1, 0) == 1;

  // Every solution is also kept here: it is the run's, however the call ends.
  std::vector<std::vector<std::uint8_t>> recorded;
  CallOptions kept = options;
  kept.on_recording = [&recorded, &options](std::span<const std::uint8_t> solution) {
    recorded.emplace_back(solution.begin(), solution.end());
    if (options.on_recording) options.on_recording(solution);
  };

  WorkerCallRun made;
  IsolatedRun& run = made.run;
  std::optional<CallResult> result;
  {
    CallLimitTimers timers(options);
    const ScopedMemoryLimit limit(memory_limit);
    g_usage_before_call = thread_usage();
    g_call_thread = pthread_self();
    // So that ps -L (and a test) can tell a worker in a call from one
    // building a challenge or writing a line.
    ::pthread_setname_np(g_call_thread, kCallThreadName);
    g_call_running = 1;
    try {
      result = call_entry_point(module_, challenge, kept);
    } catch (const TextAllocationRefused& refused) {
      run.outcome = RunOutcome::allocation_failure;
      run.failure = refused.what();
    } catch (const std::exception& error) {
      run.outcome = RunOutcome::crashed;
      run.failure = std::string("the host failed in the child: ") + error.what();
    }
    g_call_running = 0;
  }
  const RunFigures figures = figures_since(g_usage_before_call, g_peak_reset);
  std::fflush(stdout);
  if (result) {
    made.process_clean = result->leaked_blocks == 0 && result->ledger_violations == 0;
    result->solutions = std::move(recorded);
    run = completed_run(std::move(*result));
  } else {
    run.recorded_before_end = std::move(recorded);
  }
  run.module_stdout = read_call_output(STDOUT_FILENO);
  output_written_ = !run.module_stdout.empty();
  run.user_seconds = figures.user_seconds;
  run.system_seconds = figures.system_seconds;
  run.max_rss_bytes = figures.max_rss_bytes;
  return made;
}

int make_call_output_file() {
  const int fd = ::memfd_create("sat-host-module-output", MFD_CLOEXEC);
  if (fd < 0) throw HostError(std::string("cannot make a file for the module's output: ") + std::strerror(errno));
  return fd;
}

std::string read_call_output(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) return {};
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = ::pread(fd, text.data() + size, text.size() - size, static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  return text;
}

}  // namespace host
