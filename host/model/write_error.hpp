// A write that failed after the work was done: a full disk, a file size
// limit, an input/output error, on a file or on standard output.  The tool
// ends with kWriteFailedStatus for it, whatever the command.
#pragma once

#include "host/model/host_error.hpp"

namespace host {

class WriteError : public HostError {
 public:
  using HostError::HostError;
};

}  // namespace host
