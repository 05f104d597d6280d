// The one base of the host's own errors.  Every error the tool reports as a
// bad input or a failed step (unreadable files, malformed texts, a module
// that cannot be loaded, usage errors) is a HostError, so a caller that only
// reports the message needs one catch.
#pragma once

#include <stdexcept>

namespace host {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace host
