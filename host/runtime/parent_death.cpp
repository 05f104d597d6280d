#include "host/runtime/parent_death.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace host {

void end_with_parent(pid_t parent) {
  // The death signal is tied to the thread that forked; the tool forks from
  // its only thread.  If the parent ended before the signal was armed, the
  // child has already been handed to another process: it would never come.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
}

}  // namespace host
