// The two ways a command refuses its command line or an input file; both
// end the tool with kUsageStatus and nothing is run.
#pragma once

#include <string>

#include "host/model/host_error.hpp"
#include "host/model/write_error.hpp"

namespace cli {

// A usage error whose message is written whole, as it stands (it names the
// tool itself, "sat-host: ...", or is a reader's "file:line: ..." already).
class UsageError : public host::HostError {
 public:
  using host::HostError::HostError;
};

// A usage error of the running command: run_tool writes it after the
// command's name, "sat-host COMMAND: <message>".
class CommandError : public UsageError {
 public:
  using UsageError::UsageError;
};

// Runs `step`; a host::HostError it throws becomes the command's
// CommandError (a usage error, worded already, and a failed write, which
// has a status of its own, pass as they are).
template <class Step>
decltype(auto) host_errors_as_usage(Step&& step) {
  try {
    return step();
  } catch (const UsageError&) {
    throw;
  } catch (const host::WriteError&) {
    throw;
  } catch (const host::HostError& error) {
    throw CommandError(error.what());
  }
}

}  // namespace cli
