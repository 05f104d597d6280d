#include "host/model/temporary_files.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

namespace host {
namespace {

// A command has at most a few whole-file outputs in flight at once.
constexpr std::size_t kSlots = 16;

struct Slot {
  volatile std::sig_atomic_t used = 0;
  pid_t owner = 0;
  char path[PATH_MAX] = {};
};

std::array<Slot, kSlots> g_slots;

constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void remove_temporary_files(int signal_number) {
  const pid_t self = ::getpid();
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == self) ::unlink(slot.path);
  }
  // SA_RESETHAND gave the signal its default action back: once the handler
  // returns, the signal raised again ends the process as it would have.
  ::raise(signal_number);
}

// Puts the handler on every ending signal still at its default action, once.
void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_files;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Blocks the ending signals while the list changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kEndingSignals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

bool list_temporary_file(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  const SignalsHeld held;
  install_handlers();
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid() && path == slot.path) return false;
  }
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.owner = ::getpid();
    slot.used = 1;
    return true;
  }
  return false;
}

void unlist_temporary_file(const std::string& path) {
  const SignalsHeld held;
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid() && path == slot.path) slot.used = 0;
  }
}

}  // namespace host
