// Processes the tool forks (batch workers, the process of each call) must
// not outlive it: a tool killed with SIGKILL gets no chance to end them, and
// they would go on running challenges nobody reads.
#pragma once

#include <sys/types.h>

namespace host {

// Called first thing in a freshly forked child, with the pid of the process
// that forked it: the kernel sends the child SIGKILL when that process ends.
// When it has already ended (between fork and this call) the child ends at
// once.
void end_with_parent(pid_t parent);

}  // namespace host
