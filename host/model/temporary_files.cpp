#include "host/model/temporary_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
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
  volatile std::sig_atomic_t folder = 0;
  pid_t owner = 0;
  char path[PATH_MAX] = {};
};

std::array<Slot, kSlots> g_slots;

constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Removes the files of a flat folder and then the folder, with calls that
// are safe in a signal handler (no opendir: it allocates).
void remove_flat_folder(const char* path) {
  const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long read = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (read <= 0) break;
      for (long at = 0; at < read;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const char* name = buffer + at + 19;
        const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
        if (!dots) ::unlinkat(folder, name, 0);
        if (length == 0) break;
        at += length;
      }
    }
    ::close(folder);
  }
  ::rmdir(path);
}

extern "C" void remove_temporary_files(int signal_number) {
  const pid_t self = ::getpid();
  for (Slot& slot : g_slots) {
    if (slot.used == 0 || slot.owner != self) continue;
    if (slot.folder != 0) {
      remove_flat_folder(slot.path);
    } else {
      ::unlink(slot.path);
    }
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

bool list_path(const std::string& path, bool folder) {
  if (path.size() >= PATH_MAX) return false;
  const SignalsHeld held;
  install_handlers();
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid() && path == slot.path) return false;
  }
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.folder = folder ? 1 : 0;
    slot.owner = ::getpid();
    slot.used = 1;
    return true;
  }
  return false;
}

}  // namespace

bool list_temporary_file(const std::string& path) { return list_path(path, false); }

bool list_temporary_folder(const std::string& path) { return list_path(path, true); }

void unlist_temporary_folder(const std::string& path) { unlist_temporary_file(path); }

void unlist_temporary_file(const std::string& path) {
  const SignalsHeld held;
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && slot.owner == ::getpid() && path == slot.path) slot.used = 0;
  }
}

}  // namespace host
