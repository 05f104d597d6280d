// Progress of a batch on standard error.  On a terminal, one line redrawn in
// place (at most ten times a second): a bar, runs done of the total, solved,
// elapsed time, rate and estimated time left.  Elsewhere (a pipe, a file, a
// CI log), one plain line per finished run, which also names the run's track
// and seed.  There is no progress library in Debian for C++, so this is a
// small renderer of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

enum class ProgressStyle { bar, lines, none };

// bar when `stream` is a terminal, lines otherwise.
ProgressStyle default_progress_style(std::FILE* stream);

class Progress {
 public:
  Progress(ProgressStyle style, std::uint64_t total, std::FILE* stream = stderr);

  // One run finished; `line` describes it for the plain-line style.
  void finished(bool solved, const std::string& line);
  // Clears the bar so that what follows starts on a clean line.
  void close();

  // "1:02:03" or "2:03".
  static std::string clock(double seconds);
  // The bar line for the given state, `width` columns wide at most.
  static std::string bar_line(std::uint64_t done, std::uint64_t total, std::uint64_t solved, double elapsed,
                              std::size_t width);

 private:
  void draw(bool force);

  ProgressStyle style_;
  std::uint64_t total_;
  std::FILE* stream_;
  std::uint64_t done_ = 0;
  std::uint64_t solved_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace host
