#include "host/batch/worker_pool.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "host/batch/batch_worker.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/parent_death.hpp"
#include "host/runtime/worker_call.hpp"

namespace host {

namespace {

// A worker that could not be pinned to its CPU ends with this status.
constexpr int kPinFailedStatus = 3;

bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

WorkerPool::WorkerPool(const ModuleHandle& module, const BatchPlan& plan, const BatchOptions& options,
                       Isolation isolation, unsigned count)
    : module_(module), plan_(plan), options_(options), isolation_(isolation) {
  // Buffered output would otherwise be written again by every worker.
  std::fflush(stdout);
  std::fflush(stderr);
  workers_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back();
      start(workers_.back());
    }
  } catch (...) {
    // No destructor runs for a pool that was never made.
    kill_and_reap_all();
    throw;
  }
}

WorkerPool::~WorkerPool() { kill_and_reap_all(); }

void WorkerPool::kill_and_reap_all() {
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

std::string WorkerPool::reap(Worker& worker, int& status, struct rusage& usage) {
  status = 0;
  while (::wait4(worker.pid, &status, 0, &usage) < 0 && errno == EINTR) {}
  worker.pid = -1;
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void WorkerPool::kill_all() {
  for (Worker& worker : workers_) {
    if (worker.pid > 0) ::kill(-worker.pid, SIGKILL);
  }
}

void WorkerPool::start(Worker& worker) {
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
    serve_as_worker(module_, plan_, options_, cpu, command[0], result[1], output);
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

}  // namespace host
