// A call in the tool's own process that runs out of fuel ends the tool from
// inside the module (it exits with kFuelExhaustedStatus).  While an
// InProcessEnd is armed, standard output is set aside in a memory file (the
// module's signature line must not land in the middle of a report), every
// recording is kept, and an exit during the call still prints the report the
// command promised, for the run as a child process would have described it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/model/run_result.hpp"

namespace cli {

class InProcessEnd {
 public:
  // Prints the report of the run; the status the tool then ends with, when
  // it is not the module's own.
  using Report = std::function<std::optional<int>(const host::IsolatedRun&)>;

  // Sets standard output aside; a HostError when it cannot.
  explicit InProcessEnd(Report report);
  ~InProcessEnd();
  InProcessEnd(const InProcessEnd&) = delete;
  InProcessEnd& operator=(const InProcessEnd&) = delete;

  // For CallOptions::on_recording: keeps each solution as it is recorded.
  std::function<void(std::span<const std::uint8_t>)> recorder();

  // Once the call has returned: standard output is back, and the module's
  // own output and the recordings are handed over.
  std::string finish(std::vector<std::vector<std::uint8_t>>& recordings);

 private:
  static void report_at_exit();
  std::string restore();

  Report report_;
  int saved_stdout_ = -1;
  int capture_ = -1;
  std::mutex recordings_mutex_;
  std::vector<std::vector<std::uint8_t>> recordings_;
};

}  // namespace cli
