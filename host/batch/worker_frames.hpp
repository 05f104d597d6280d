// What the tool and a batch's workers say to each other, one codec for both
// ends.  Every frame is a tag byte, the length of its payload (8 bytes) and
// the payload, in the host's byte order (both ends are the same program).
//
// Tool to worker:
//   'R'  run position P of the plan            P, when it was handed over (text)
//   'F'  finish P, whose worker ended during   P, the ended worker's wait status,
//        its call: make its line from what     the run's wall and CPU seconds,
//        that worker sent                      its output, the frames it sent for P,
//                                              when P was handed over
// The end of the pipe means no more work.
//
// Worker to tool:
//   'B'  the call of P begins (its challenge   P, the worker's user and system
//        is built)                             seconds so far
//   'S'  a solution the call recorded          its bytes
//   'X'  the call ended the process by exit(): its thread's user and system seconds,
//        its figures up to then                its peak resident set (or none)
//   'T'  a limit was reached: the worker       which (RunLimit)
//        kills itself
//   'L'  P's result line                       P, whether the worker now retires
//                                              (its process is unfit for another
//                                              call), the line, and the line cut
//                                              down to the keys the tool reads
// A worker that retires ends after its 'L' frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/run_result.hpp"
#include "host/runtime/worker_call.hpp"

namespace host {

enum class WorkerFrameTag : char {
  run = 'R',
  finish = 'F',
  begun = 'B',
  solution = 'S',
  exit_figures = 'X',
  limit = 'T',
  line = 'L',
};

struct WorkerFrame {
  WorkerFrameTag tag;
  std::string_view payload;
  std::string_view whole;  // the frame's bytes, header and payload
};

std::string encode_frame(WorkerFrameTag tag, std::string_view payload);

// Frames as they arrive on a pipe, taken one whole frame at a time.
class FrameInbox {
 public:
  void append(const char* data, std::size_t size);
  // The next whole frame, its views valid until the next append; none until
  // one has arrived whole.
  std::optional<WorkerFrame> next();
  bool empty() const { return bytes_.size() == taken_; }

 private:
  std::string bytes_;
  std::size_t taken_ = 0;
};

struct RunFrame {
  std::uint64_t position = 0;
  std::string run_started_at;  // as the line names it
};
std::string run_frame(const RunFrame& run);
std::optional<RunFrame> decode_run_frame(std::string_view payload);
struct BegunFrame {
  std::uint64_t position = 0;
  double user_seconds = 0;  // the worker's CPU time when its call began
  double system_seconds = 0;
};
std::string begun_frame(const BegunFrame& begun);
std::optional<BegunFrame> decode_begun_frame(std::string_view payload);
std::string solution_frame(std::span<const std::uint8_t> solution);
std::string exit_figures_frame(const RunFigures& figures);
std::string limit_frame(RunLimit limit);
std::string line_frame(std::uint64_t position, bool retire, std::string_view line, std::string_view read_by_tool);

struct LineFrame {
  std::uint64_t position = 0;
  bool retire = false;
  std::string_view line;
  std::string_view read_by_tool;
};
std::optional<LineFrame> decode_line_frame(std::string_view payload);

// A run whose worker ended during its call, as the tool tells a fresh worker.
struct EndedWorkerRun {
  std::uint64_t position = 0;
  int wait_status = 0;
  double seconds = 0;       // from 'B' to the worker's end
  double user_seconds = 0;  // the worker's CPU time from 'B' to its end
  double system_seconds = 0;
  std::string module_stdout;  // what its output file held
  std::string frames;         // the frames the worker sent after 'B' ('S', 'X', 'T')
  std::string run_started_at;
};

std::string finish_frame(const EndedWorkerRun& ended);
std::optional<EndedWorkerRun> decode_finish_frame(std::string_view payload);

// What an ended worker's frames after 'B' tell of its run.
struct EndedRunFrames {
  std::vector<std::vector<std::uint8_t>> recorded;
  std::optional<RunFigures> figures;  // from 'X'
  RunLimit limit = RunLimit::none;    // from 'T'
};
EndedRunFrames decode_ended_run_frames(std::string_view frames);

}  // namespace host
