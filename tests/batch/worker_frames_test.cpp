// The frames between the tool and its workers: each decodes to what was
// encoded, arriving whole or a byte at a time, and what is cut short or
// malformed is refused rather than read past.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/batch/worker_frames.hpp"

namespace {

std::vector<host::WorkerFrame> frames_of(host::FrameInbox& inbox) {
  std::vector<host::WorkerFrame> frames;
  while (const auto frame = inbox.next()) frames.push_back(*frame);
  return frames;
}

host::EndedWorkerRun ended_run() {
  host::EndedWorkerRun ended;
  ended.position = 41;
  ended.wait_status = 87 << 8;
  ended.seconds = 0.25;
  ended.user_seconds = 0.125;
  ended.system_seconds = 0.0625;
  ended.module_stdout = "\nRuntime signature: 12\n";
  const std::vector<std::uint8_t> solution = {0, 1, 1};
  ended.frames = host::solution_frame(solution) + host::limit_frame(host::RunLimit::cpu);
  ended.run_started_at = "2027-01-02T10:11:12.131Z";
  return ended;
}

TEST(WorkerFrames, EveryFrameReadsBackWhateverPiecesItArrivesIn) {
  const std::vector<std::uint8_t> solution(300, 1);
  const std::string stream = host::run_frame({7, "2027-01-02T10:11:12.131Z"}) + host::begun_frame({7, 1.5, 0.5}) +
                             host::solution_frame(solution) +
                             host::line_frame(7, true, "{\"index\":7,\"x\":1}", "{\"index\":7}") +
                             host::finish_frame(ended_run());
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}}) {
    host::FrameInbox inbox;
    std::vector<std::string> payloads;
    std::vector<host::WorkerFrameTag> tags;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::string part = stream.substr(at, piece);
      inbox.append(part.data(), part.size());
      for (const host::WorkerFrame& frame : frames_of(inbox)) {
        tags.push_back(frame.tag);
        payloads.emplace_back(frame.payload);
      }
    }
    EXPECT_TRUE(inbox.empty());
    ASSERT_EQ(tags.size(), 5u) << "pieces of " << piece;
    EXPECT_EQ(host::decode_run_frame(payloads[0])->run_started_at, "2027-01-02T10:11:12.131Z");
    const auto begun = host::decode_begun_frame(payloads[1]);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->position, 7u);
    EXPECT_EQ(begun->user_seconds, 1.5);
    EXPECT_EQ(payloads[2], std::string(300, '\1'));
    const auto line = host::decode_line_frame(payloads[3]);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->retire);
    EXPECT_EQ(line->line, "{\"index\":7,\"x\":1}");
    EXPECT_EQ(line->read_by_tool, "{\"index\":7}");
    const auto ended = host::decode_finish_frame(payloads[4]);
    ASSERT_TRUE(ended);
    const host::EndedWorkerRun expected = ended_run();
    EXPECT_EQ(ended->position, expected.position);
    EXPECT_EQ(ended->wait_status, expected.wait_status);
    EXPECT_EQ(ended->seconds, expected.seconds);
    EXPECT_EQ(ended->system_seconds, expected.system_seconds);
    EXPECT_EQ(ended->module_stdout, expected.module_stdout);
    EXPECT_EQ(ended->frames, expected.frames);
    EXPECT_EQ(ended->run_started_at, expected.run_started_at);
  }
}

TEST(WorkerFrames, AnEndedRunsFramesTellItsRecordingsFiguresAndLimit) {
  std::string frames;
  for (std::uint8_t i = 0; i < 3; ++i) frames += host::solution_frame(std::vector<std::uint8_t>{i, i});
  host::RunFigures figures;
  figures.user_seconds = 0.5;
  figures.max_rss_bytes = 4096;
  frames += host::exit_figures_frame(figures) + host::limit_frame(host::RunLimit::wall);
  const host::EndedRunFrames ended = host::decode_ended_run_frames(frames);
  EXPECT_EQ(ended.recorded, (std::vector<std::vector<std::uint8_t>>{{0, 0}, {1, 1}, {2, 2}}));
  ASSERT_TRUE(ended.figures);
  EXPECT_EQ(ended.figures->user_seconds, 0.5);
  EXPECT_EQ(ended.figures->max_rss_bytes, 4096u);
  EXPECT_EQ(ended.limit, host::RunLimit::wall);

  // A worker killed while writing a solution leaves it cut short: the whole
  // ones before it stay, and nothing after is invented.
  const std::string cut = frames.substr(0, host::solution_frame(std::vector<std::uint8_t>{0, 0}).size() * 2 + 3);
  const host::EndedRunFrames partial = host::decode_ended_run_frames(cut);
  EXPECT_EQ(partial.recorded.size(), 2u);
  EXPECT_FALSE(partial.figures);
  EXPECT_EQ(partial.limit, host::RunLimit::none);
}

TEST(WorkerFrames, PayloadsOfTheWrongShapeAreRefused) {
  const std::string line = host::line_frame(3, false, "{}", "{}");
  host::FrameInbox inbox;
  inbox.append(line.data(), line.size());
  const auto frame = inbox.next();
  ASSERT_TRUE(frame);
  const std::string payload(frame->payload);
  EXPECT_FALSE(host::decode_line_frame(payload.substr(0, payload.size() - 1)));
  EXPECT_FALSE(host::decode_line_frame(payload + "x"));
  EXPECT_FALSE(host::decode_run_frame("short"));
  EXPECT_FALSE(host::decode_begun_frame(""));
  const std::string finish = host::finish_frame(ended_run());
  EXPECT_FALSE(host::decode_finish_frame(std::string_view(finish).substr(9, finish.size() - 10)));
  // A limit the tool does not know is no limit.
  std::string unknown_limit = host::limit_frame(host::RunLimit::none);
  unknown_limit.back() = '\x7f';
  EXPECT_EQ(host::decode_ended_run_frames(unknown_limit).limit, host::RunLimit::none);
}

}  // namespace
