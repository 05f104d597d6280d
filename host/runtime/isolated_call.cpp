#include "host/runtime/isolated_call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "host/model/descriptor_io.hpp"
#include "host/runtime/frame_codec.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/parent_death.hpp"
#include "host/runtime/process_usage.hpp"

namespace host {
namespace {

// What the child sends travels in the host's byte order (parent and child
// are the same program on the same machine) as a sequence of frames, each a
// tag byte and its fields: 'S' and one length-prefixed solution for every
// recording, sent from inside invoke; then, if the call returns, 'R' and the
// CallResult's fixed-width fields, or 'E' and the message of a host error in
// the child (to the end of the bytes), or 'A' and the message of a refused
// request of the host's own (the call was never made).
constexpr char kSolutionTag = 'S';
constexpr char kResultTag = 'R';
constexpr char kHostErrorTag = 'E';
constexpr char kHostRefusalTag = 'A';

std::string encode_solution(std::span<const std::uint8_t> solution) {
  FrameEncoder out;
  out.put(kSolutionTag);
  out.put_bytes(solution.data(), solution.size());
  return std::move(out.bytes());
}

std::string encode_result(const CallResult& result) {
  FrameEncoder out;
  out.put(kResultTag);
  out.put<std::uint8_t>(result.ok ? 1 : 0);
  out.put_bytes(result.error_message.data(), result.error_message.size());
  out.put(result.fuel_budget);
  out.put(result.fuel_remaining);
  out.put(result.runtime_signature);
  out.put(result.curr_memory_usage);
  out.put(result.total_memory_usage);
  out.put(result.max_memory_usage);
  out.put(result.ledger_violations);
  out.put(result.leaked_blocks);
  out.put(result.callback_errors_released);
  out.put(result.text_buffer_releases);
  out.put(result.seconds);
  return std::move(out.bytes());
}

// The fields after an 'R' tag, up to the end of the bytes.
std::optional<CallResult> decode_result(FrameDecoder& in) {
  CallResult result;
  std::uint8_t ok = 0;
  std::string_view message;
  if (!in.get(ok) || !in.get_view(message)) return std::nullopt;
  result.ok = ok != 0;
  result.error_message = message;
  const bool complete =
      in.get(result.fuel_budget) && in.get(result.fuel_remaining) && in.get(result.runtime_signature) &&
      in.get(result.curr_memory_usage) && in.get(result.total_memory_usage) && in.get(result.max_memory_usage) &&
      in.get(result.ledger_violations) && in.get(result.leaked_blocks) && in.get(result.callback_errors_released) &&
      in.get(result.text_buffer_releases) && in.get(result.seconds) && in.finished();
  if (!complete) return std::nullopt;
  return result;
}

// The child's frames, read back.  A solution frame cut short (the child was
// killed while writing it) is dropped; every whole one before it is kept.
struct ChildReport {
  std::vector<std::vector<std::uint8_t>> solutions;
  // At most one of the result, the host error and the host refusal is set, since each of them ends
  // the decoding. All three are empty when the child ended inside the call.
  std::optional<CallResult> result;
  std::optional<std::string> host_error;
  std::optional<std::string> host_refusal;
  bool malformed = false;  // bytes that are no frame, or a result frame cut short
};

ChildReport decode_child_report(std::string_view bytes) {
  ChildReport report;
  FrameDecoder in(bytes);
  char tag = 0;
  while (in.get(tag)) {
    if (tag == kSolutionTag) {
      std::string_view solution;
      if (!in.get_view(solution)) break;
      report.solutions.emplace_back(solution.begin(), solution.end());
    } else if (tag == kResultTag) {
      report.result = decode_result(in);
      report.malformed = !report.result;
      break;
    } else if (tag == kHostErrorTag) {
      report.host_error = std::string(in.rest());
      break;
    } else if (tag == kHostRefusalTag) {
      report.host_refusal = std::string(in.rest());
      break;
    } else {
      report.malformed = true;
      break;
    }
  }
  return report;
}

// `run`, ended before its call returned, with the recordings made before.
IsolatedRun ended_early(IsolatedRun run, RunOutcome outcome, std::string failure,
                        std::vector<std::vector<std::uint8_t>> recorded) {
  run.outcome = outcome;
  run.failure = std::move(failure);
  run.recorded_before_end = std::move(recorded);
  return run;
}

// The run of a child that ended normally (exit status 0): the call
// returned, or the host refused or failed in the child before or after it.
IsolatedRun returned_call_run(ChildReport report, std::string module_stdout) {
  IsolatedRun run;
  run.module_stdout = std::move(module_stdout);
  const auto end = [&](RunOutcome outcome, std::string failure) {
    return ended_early(std::move(run), outcome, std::move(failure), std::move(report.solutions));
  };
  if (report.host_refusal) return end(RunOutcome::allocation_failure, *report.host_refusal);
  if (report.host_error) return end(RunOutcome::crashed, "the host failed in the child: " + *report.host_error);
  if (!report.result || report.malformed) {
    return end(RunOutcome::crashed, "the child ended without a complete result");
  }
  run.outcome = RunOutcome::completed;
  run.result = std::move(report.result);
  run.result->solutions = std::move(report.solutions);
  return run;
}

[[noreturn]] void run_child(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options,
                            int result_fd, int stdout_fd) {
  // Signal dispositions survive a fork, so the parent's handlers would otherwise run in the child
  // too. With SIGPIPE at its default, a write after the parent has gone ends the child.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  if (::dup2(stdout_fd, STDOUT_FILENO) < 0) ::_exit(127);
  ::close(stdout_fd);
  // A failed write means the parent is gone: nobody is left to tell.
  CallOptions streamed = options;
  // Each solution is written as soon as it is recorded, so those found before a crash or a kill
  // still reach the parent. This replaces any on_recording the caller had set, for the child's
  // copy of the options only.
  streamed.on_recording = [result_fd](std::span<const std::uint8_t> solution) {
    write_all(result_fd, encode_solution(solution));
  };
  std::string message;
  try {
    // The whole frame is built before any of it is written, so an exception here cannot leave half
    // a result frame ahead of the error frame.
    message = encode_result(call_entry_point(module, challenge, streamed));
  } catch (const TextAllocationRefused& refused) {
    // A refusal has its own tag because finish_call_in_child reports it as allocation_failure,
    // whereas a host error becomes crashed.
    message = std::string(1, kHostRefusalTag) + refused.what();
  } catch (const std::exception& error) {
    message = std::string(1, kHostErrorTag) + error.what();
  } catch (...) {
    message = std::string(1, kHostErrorTag) + "an unknown exception left the call";
  }
  write_all(result_fd, message);
  std::fflush(stdout);  // _exit does not flush, and the module writes through stdio
  ::_exit(0);
}

// The -1 left behind makes a second close harmless, makes poll skip the entry and tells
// drain_child_pipes that this pipe is done.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads once from `fd` into `sink`; closes it at the end of its data.
void read_once(int& fd, std::string& sink) {
  char chunk[1 << 16];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    sink.append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    // An interrupted or empty read leaves the descriptor open for the next round of poll; other
    // errors are treated like the end of the data, so the drain loop cannot spin on them.
    close_fd(fd);
  }
}

std::optional<std::uint64_t> parse_signature_line(std::string_view text) {
  static constexpr std::string_view kLabel = "Runtime signature: ";
  // The last label in the output counts, so an earlier line with the same words does not.
  const std::size_t label = text.rfind(kLabel);
  if (label == std::string_view::npos) return std::nullopt;
  std::size_t at = label + kLabel.size();
  std::uint64_t value = 0;
  const std::size_t digits_start = at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Checks before multiplying that value * 10 + digit still fits. With value
    // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes; digit 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The newline proves that the number is whole: output cut off after "12" of "1234" would
  // otherwise pass as a signature.
  if (at == digits_start || at == text.size() || text[at] != '\n') return std::nullopt;
  return value;
}

std::string describe_signal(int signal_number) {
  const char* name = ::strsignal(signal_number);
  return name != nullptr ? fmt::format("killed by signal {} ({})", signal_number, name)
                         : fmt::format("killed by signal {}", signal_number);
}

}  // namespace

IsolatedRun completed_run(CallResult result) {
  IsolatedRun run;
  run.outcome = RunOutcome::completed;
  run.seconds = result.seconds;
  run.result = std::move(result);
  return run;
}

IsolatedRun exhausted_in_process_run(std::vector<std::vector<std::uint8_t>> recorded, std::string module_stdout) {
  IsolatedRun run;
  run.outcome = RunOutcome::out_of_fuel;
  run.exit_status = kFuelExhaustedStatus;
  run.module_stdout = std::move(module_stdout);
  run.exhausted_signature = parse_signature_line(run.module_stdout);
  run.failure = fmt::format("ran out of fuel (exit status {})", kFuelExhaustedStatus);
  run.recorded_before_end = std::move(recorded);
  return run;
}

void make_pipe_pair(int (&first)[2], int (&second)[2]) {
  if (::pipe2(first, O_CLOEXEC) != 0) throw HostError(std::string("cannot make a pipe: ") + std::strerror(errno));
  if (::pipe2(second, O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(first[0]);
    ::close(first[1]);
    throw HostError(std::string("cannot make a pipe: ") + std::strerror(error));
  }
}

ChildCall start_call_in_child(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options) {
  int result_pipe[2];
  int stdout_pipe[2];
  make_pipe_pair(result_pipe, stdout_pipe);
  // What the parent has buffered must not be written a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  ChildCall call;
  if (options.rss_limit_bytes && options.rss_cgroup_parent) {
    try {
      call.memory_cgroup = std::make_unique<RunMemoryCgroup>(*options.rss_cgroup_parent, *options.rss_limit_bytes);
    } catch (...) {
      for (const int fd : {result_pipe[0], result_pipe[1], stdout_pipe[0], stdout_pipe[1]}) ::close(fd);
      throw;
    }
  }
  call.started = std::chrono::steady_clock::now();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (const int fd : {result_pipe[0], result_pipe[1], stdout_pipe[0], stdout_pipe[1]}) ::close(fd);
    throw HostError(std::string("cannot fork: ") + std::strerror(error));
  }
  if (pid == 0) {
    end_with_parent(parent);
    ::close(result_pipe[0]);
    ::close(stdout_pipe[0]);
    // Into its memory cgroup before anything of the call is allocated.
    if (call.memory_cgroup && !call.memory_cgroup->join()) {
      write_all(result_pipe[1],
                std::string(1, kHostErrorTag) + "cannot join the run's memory cgroup: " + std::strerror(errno));
      ::_exit(0);
    }
    run_child(module, challenge, options, result_pipe[1], stdout_pipe[1]);
  }
  ::close(result_pipe[1]);
  ::close(stdout_pipe[1]);
  call.pid = pid;
  call.result_fd = result_pipe[0];
  call.stdout_fd = stdout_pipe[0];
  if (options.time_limit_seconds) {
    call.time_limit_seconds = options.time_limit_seconds;
    call.deadline =
        options.limits_since.value_or(call.started) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(*options.time_limit_seconds));
  }
  call.cpu_limit_seconds = options.cpu_limit_seconds;
  call.rss_limit_bytes = options.rss_limit_bytes;
  if (options.limits_since) call.cpu_seconds_before = options.cpu_seconds_before_call;
  return call;
}

bool drain_child_pipes(ChildCall& call, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (call.result_fd >= 0 || call.stdout_fd >= 0) {
    pollfd fds[2] = {{call.result_fd, POLLIN, 0}, {call.stdout_fd, POLLIN, 0}};  // poll skips negative fds
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw HostError(std::string("cannot poll the child's pipes: ") + std::strerror(errno));
    if (ready == 0) return false;
    if (fds[0].revents != 0) read_once(call.result_fd, call.result_bytes);
    if (fds[1].revents != 0) read_once(call.stdout_fd, call.stdout_bytes);
  }
  return true;
}

namespace {

// Waits for the child's pipes to close while watching its limits; the limit
// it reached, if any (the child is then still running).
RunLimit watch_limits(ChildCall& call) {
  const bool rss_sampled = call.rss_limit_bytes && !call.memory_cgroup;
  const bool sampled = call.cpu_limit_seconds || rss_sampled;
  if (!call.deadline && !sampled) return RunLimit::none;
  constexpr int kSampleMs = 10;
  while (true) {
    int wait_ms = sampled ? kSampleMs : 1000;
    if (call.deadline) {
      const auto left = *call.deadline - std::chrono::steady_clock::now();
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      // The pipes close only when the child ends; open at the deadline, it
      // is still running.
      if (left_ms <= 0) return drain_child_pipes(call, 0) ? RunLimit::none : RunLimit::wall;
      wait_ms = static_cast<int>(std::min<long long>(left_ms, wait_ms));
    }
    if (drain_child_pipes(call, wait_ms)) return RunLimit::none;
    if (call.cpu_limit_seconds) {
      const auto cpu = process_cpu_seconds(call.pid);
      if (cpu && *cpu + call.cpu_seconds_before >= *call.cpu_limit_seconds) return RunLimit::cpu;
    }
    if (rss_sampled) {
      const auto resident = process_resident_bytes(call.pid);
      if (resident && *resident > *call.rss_limit_bytes) {
        call.rss_seen_bytes = *resident;
        return RunLimit::rss;
      }
    }
  }
}

}  // namespace

IsolatedRun finish_call_in_child(ChildCall& call) {
  const RunLimit reached = watch_limits(call);
  if (reached != RunLimit::none) ::kill(call.pid, SIGKILL);
  drain_child_pipes(call, -1);
  call.pipes_closed = std::chrono::steady_clock::now();
  int status = 0;
  struct rusage usage {};
  while (::wait4(call.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw HostError(std::string("cannot wait for the child: ") + std::strerror(errno));
  }
  call.pid = -1;

  ChildReport report = decode_child_report(call.result_bytes);
  call.result_bytes.clear();
  call.result_bytes.shrink_to_fit();
  RunLimit limit = reached;
  if (limit == RunLimit::none && call.memory_cgroup && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
      call.memory_cgroup->oom_killed()) {
    limit = RunLimit::rss;
  }
  const LimitSettings limits{call.time_limit_seconds, call.cpu_limit_seconds, call.rss_limit_bytes, call.rss_seen_bytes,
                             call.memory_cgroup != nullptr};
  call.memory_cgroup.reset();

  IsolatedRun run;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    EndedCall ended;
    ended.wait_status = status;
    ended.limit = limit;
    if (limit != RunLimit::none) ended.limit_failure = limit_failure_text(limit, limits);
    ended.recorded = std::move(report.solutions);
    ended.module_stdout = std::move(call.stdout_bytes);
    run = ended_call_run(std::move(ended));
  } else {
    run = returned_call_run(std::move(report), std::move(call.stdout_bytes));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - call.started).count();
  run.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
  run.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
  run.max_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
  return run;
}

std::string limit_failure_text(RunLimit limit, const LimitSettings& settings) {
  switch (limit) {
    case RunLimit::wall:
      return fmt::format("the time limit of {:g} s was up; the host killed the call's process",
                         settings.time_limit_seconds.value_or(0));
    case RunLimit::cpu:
      return fmt::format("the CPU time limit of {:g} s was used up; the host killed the call's process",
                         settings.cpu_limit_seconds.value_or(0));
    case RunLimit::rss:
      if (settings.by_memory_cgroup) {
        return fmt::format(
            "the run's memory went beyond the limit of {} bytes; the kernel's OOM killer ended the call's process "
            "in its memory cgroup",
            settings.rss_limit_bytes.value_or(0));
      }
      return fmt::format(
          "the resident set reached {} bytes, beyond the limit of {} bytes; the host killed the call's process",
          settings.rss_seen_bytes, settings.rss_limit_bytes.value_or(0));
    case RunLimit::none:
      break;
  }
  return "a limit was reached";
}

IsolatedRun ended_call_run(EndedCall ended) {
  IsolatedRun run;
  run.module_stdout = std::move(ended.module_stdout);
  const int status = ended.wait_status;
  const auto end = [&](RunOutcome outcome, std::string failure) {
    return ended_early(std::move(run), outcome, std::move(failure), std::move(ended.recorded));
  };
  if (ended.limit != RunLimit::none && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    run.term_signal = SIGKILL;
    run.limit = ended.limit;
    return end(RunOutcome::timed_out, std::move(ended.limit_failure));
  }
  if (WIFSIGNALED(status)) {
    run.term_signal = WTERMSIG(status);
    return end(RunOutcome::crashed, describe_signal(run.term_signal));
  }
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.exit_status == kFuelExhaustedStatus) {
    run.exhausted_signature = parse_signature_line(run.module_stdout);
    return end(RunOutcome::out_of_fuel, fmt::format("ran out of fuel (exit status {})", kFuelExhaustedStatus));
  }
  if (run.exit_status == kAllocFailureExitStatus) {
    return end(RunOutcome::allocation_failure,
               fmt::format("a refused allocation ended the call (exit status {})", kAllocFailureExitStatus));
  }
  if (run.exit_status != 0) {
    return end(RunOutcome::crashed, fmt::format("the child exited with status {}", run.exit_status));
  }
  return end(RunOutcome::crashed, "the child ended without a complete result");
}

IsolatedRun call_in_child(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options) {
  ChildCall call = start_call_in_child(module, challenge, options);
  return finish_call_in_child(call);
}

}  // namespace host
