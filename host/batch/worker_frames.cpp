#include "host/batch/worker_frames.hpp"

#include "host/runtime/frame_codec.hpp"

namespace host {

namespace {

constexpr std::size_t kFrameHeader = 1 + sizeof(std::uint64_t);

std::string encode_fields(WorkerFrameTag tag, FrameEncoder& fields) { return encode_frame(tag, fields.bytes()); }

}  // namespace

std::string encode_frame(WorkerFrameTag tag, std::string_view payload) {
  FrameEncoder frame;
  frame.put(static_cast<char>(tag)).put_bytes(payload);
  return std::move(frame.bytes());
}

void FrameInbox::append(const char* data, std::size_t size) {
  // What was taken is dropped once it is most of the buffer, so that a long
  // stream of small frames costs no copying per frame.
  if (taken_ > 0 && taken_ * 2 >= bytes_.size()) {
    bytes_.erase(0, taken_);
    taken_ = 0;
  }
  bytes_.append(data, size);
}

std::optional<WorkerFrame> FrameInbox::next() {
  const std::string_view rest = std::string_view(bytes_).substr(taken_);
  FrameDecoder in(rest);
  char tag = 0;
  std::string_view payload;
  if (!in.get(tag) || !in.get_view(payload)) return std::nullopt;
  const std::size_t size = kFrameHeader + payload.size();
  taken_ += size;
  return WorkerFrame{static_cast<WorkerFrameTag>(tag), payload, rest.substr(0, size)};
}

std::string run_frame(const RunFrame& run) {
  FrameEncoder fields;
  fields.put(run.position).put_bytes(run.run_started_at);
  return encode_fields(WorkerFrameTag::run, fields);
}

std::optional<RunFrame> decode_run_frame(std::string_view payload) {
  FrameDecoder in(payload);
  RunFrame run;
  std::string_view started;
  if (!in.get(run.position) || !in.get_view(started) || !in.finished()) return std::nullopt;
  run.run_started_at = started;
  return run;
}

std::string begun_frame(const BegunFrame& begun) {
  FrameEncoder fields;
  fields.put(begun.position).put(begun.user_seconds).put(begun.system_seconds);
  return encode_fields(WorkerFrameTag::begun, fields);
}

std::optional<BegunFrame> decode_begun_frame(std::string_view payload) {
  FrameDecoder in(payload);
  BegunFrame begun;
  if (!in.get(begun.position) || !in.get(begun.user_seconds) || !in.get(begun.system_seconds) || !in.finished()) {
    return std::nullopt;
  }
  return begun;
}

std::string solution_frame(std::span<const std::uint8_t> solution) {
  return encode_frame(WorkerFrameTag::solution,
                      std::string_view(reinterpret_cast<const char*>(solution.data()), solution.size()));
}

std::string exit_figures_frame(const RunFigures& figures) {
  FrameEncoder fields;
  fields.put(figures.user_seconds).put(figures.system_seconds);
  fields.put<std::uint8_t>(figures.max_rss_bytes ? 1 : 0).put(figures.max_rss_bytes.value_or(0));
  return encode_fields(WorkerFrameTag::exit_figures, fields);
}

std::string limit_frame(RunLimit limit) {
  FrameEncoder fields;
  fields.put(static_cast<std::uint8_t>(limit));
  return encode_fields(WorkerFrameTag::limit, fields);
}

std::string line_frame(std::uint64_t position, bool retire, std::string_view line, std::string_view read_by_tool) {
  FrameEncoder fields;
  fields.put(position).put<std::uint8_t>(retire ? 1 : 0).put_bytes(line).put_bytes(read_by_tool);
  return encode_fields(WorkerFrameTag::line, fields);
}

std::optional<LineFrame> decode_line_frame(std::string_view payload) {
  FrameDecoder in(payload);
  LineFrame frame;
  std::uint8_t retire = 0;
  if (!in.get(frame.position) || !in.get(retire) || !in.get_view(frame.line) || !in.get_view(frame.read_by_tool) ||
      !in.finished()) {
    return std::nullopt;
  }
  frame.retire = retire != 0;
  return frame;
}

std::string finish_frame(const EndedWorkerRun& ended) {
  FrameEncoder fields;
  fields.put(ended.position).put(ended.wait_status).put(ended.seconds).put(ended.user_seconds);
  fields.put(ended.system_seconds).put_bytes(ended.module_stdout).put_bytes(ended.frames);
  fields.put_bytes(ended.run_started_at);
  return encode_fields(WorkerFrameTag::finish, fields);
}

std::optional<EndedWorkerRun> decode_finish_frame(std::string_view payload) {
  FrameDecoder in(payload);
  EndedWorkerRun ended;
  std::string_view output;
  std::string_view frames;
  std::string_view started;
  if (!in.get(ended.position) || !in.get(ended.wait_status) || !in.get(ended.seconds) || !in.get(ended.user_seconds) ||
      !in.get(ended.system_seconds) || !in.get_view(output) || !in.get_view(frames) || !in.get_view(started) ||
      !in.finished()) {
    return std::nullopt;
  }
  ended.module_stdout = output;
  ended.frames = frames;
  ended.run_started_at = started;
  return ended;
}

EndedRunFrames decode_ended_run_frames(std::string_view frames) {
  EndedRunFrames ended;
  FrameInbox inbox;
  inbox.append(frames.data(), frames.size());
  // A frame cut short (the worker died writing it) ends what is known.
  while (const auto frame = inbox.next()) {
    FrameDecoder in(frame->payload);
    if (frame->tag == WorkerFrameTag::solution) {
      ended.recorded.emplace_back(frame->payload.begin(), frame->payload.end());
    } else if (frame->tag == WorkerFrameTag::exit_figures) {
      RunFigures figures;
      std::uint8_t has_peak = 0;
      std::uint64_t peak = 0;
      if (in.get(figures.user_seconds) && in.get(figures.system_seconds) && in.get(has_peak) && in.get(peak)) {
        if (has_peak != 0) figures.max_rss_bytes = peak;
        ended.figures = figures;
      }
    } else if (frame->tag == WorkerFrameTag::limit) {
      std::uint8_t limit = 0;
      if (in.get(limit) && limit <= static_cast<std::uint8_t>(RunLimit::rss))
        ended.limit = static_cast<RunLimit>(limit);
    }
  }
  return ended;
}

}  // namespace host
