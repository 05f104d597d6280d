#include "host/cli/in_process_end.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/model/host_error.hpp"
#include "host/runtime/isolated_call.hpp"

namespace cli {
namespace {

InProcessEnd* g_armed = nullptr;

}  // namespace

InProcessEnd::InProcessEnd(Report report) : report_(std::move(report)) {
  std::fflush(stdout);
  capture_ = ::memfd_create("sat-host-module-stdout", MFD_CLOEXEC);
  saved_stdout_ = ::dup(STDOUT_FILENO);
  if (capture_ < 0 || saved_stdout_ < 0 || ::dup2(capture_, STDOUT_FILENO) < 0) {
    const int error = errno;
    if (saved_stdout_ >= 0) ::close(saved_stdout_);
    if (capture_ >= 0) ::close(capture_);
    throw host::HostError(std::string("cannot set standard output aside for the call: ") + std::strerror(error));
  }
  static const bool registered = std::atexit(report_at_exit) == 0;
  (void)registered;
  g_armed = this;
}

InProcessEnd::~InProcessEnd() {
  if (g_armed == this) g_armed = nullptr;
  restore();
}

std::function<void(std::span<const std::uint8_t>)> InProcessEnd::recorder() {
  return [this](std::span<const std::uint8_t> solution) {
    const std::lock_guard<std::mutex> hold(recordings_mutex_);
    recordings_.emplace_back(solution.begin(), solution.end());
  };
}

std::string InProcessEnd::restore() {
  if (capture_ < 0) return {};
  std::fflush(stdout);
  std::string text;
  char chunk[1 << 12];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(capture_, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  ::dup2(saved_stdout_, STDOUT_FILENO);
  ::close(saved_stdout_);
  ::close(capture_);
  saved_stdout_ = capture_ = -1;
  return text;
}

std::string InProcessEnd::finish(std::vector<std::vector<std::uint8_t>>& recordings) {
  if (g_armed == this) g_armed = nullptr;
  std::string text = restore();
  const std::lock_guard<std::mutex> hold(recordings_mutex_);
  recordings = std::move(recordings_);
  return text;
}

// The module calls exit() only when its fuel has run out.
void InProcessEnd::report_at_exit() {
  InProcessEnd* armed = g_armed;
  if (armed == nullptr) return;
  g_armed = nullptr;
  std::string module_stdout = armed->restore();
  std::vector<std::vector<std::uint8_t>> recorded;
  {
    const std::lock_guard<std::mutex> hold(armed->recordings_mutex_);
    recorded = std::move(armed->recordings_);
  }
  std::optional<int> status;
  try {
    status = armed->report_(host::exhausted_in_process_run(std::move(recorded), std::move(module_stdout)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sat-host: no report of the run: %s\n", error.what());
  }
  std::fflush(stdout);
  if (status) std::_Exit(*status);
}

}  // namespace cli
