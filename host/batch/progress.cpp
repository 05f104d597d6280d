#include "host/batch/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "host/model/printable_text.hpp"

namespace host {
namespace {

// The terminal's width, asked anew at every redraw so that a resized window
// gets a bar of its new width; where the stream is no terminal (a bar asked
// for into a pipe), $COLUMNS as shells set it, else 80.
std::size_t terminal_width(std::FILE* stream) {
  constexpr std::size_t kFallback = 80;
  constexpr std::size_t kWidest = 4096;
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr || *columns == '\0') return kFallback;
  std::size_t width = 0;
  const char* end = columns + std::strlen(columns);
  const auto [stop, error] = std::from_chars(columns, end, width);
  if (error != std::errc() || stop != end || width < 2 || width > kWidest) return kFallback;
  return width;
}

}  // namespace

ProgressStyle default_progress_style(std::FILE* stream) {
  return isatty(fileno(stream)) ? ProgressStyle::bar : ProgressStyle::lines;
}

Progress::Progress(ProgressStyle style, std::uint64_t total, std::FILE* stream)
    : style_(style), total_(total), stream_(stream), start_(std::chrono::steady_clock::now()) {}

std::string Progress::clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string Progress::bar_line(std::uint64_t done, std::uint64_t total, std::uint64_t solved, double elapsed,
                               std::size_t width) {
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : NAN;
  std::string line = fmt::format(" {}/{} solved {}  {} elapsed  {:.1f} runs/s  ETA {}", done, total, solved,
                                 clock(elapsed), rate, done == total ? "0:00" : clock(left));
  // The bar takes the whole width the figures leave (the last column stays
  // free: a terminal that wraps at it would start a new line), when that is
  // at least 10 cells.
  if (width > line.size() + 12) {
    const std::size_t cells = width - line.size() - 3;
    const std::size_t filled = total == 0 ? cells : static_cast<std::size_t>(cells * std::min(done, total) / total);
    line = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]" + line;
  }
  if (line.size() >= width) line.resize(width - 1);
  return line;
}

void Progress::finished(bool solved, const std::string& line) {
  ++done_;
  solved_ += solved ? 1 : 0;
  if (style_ == ProgressStyle::lines) {
    fmt::print(stream_, "[{}/{}] {}\n", done_, total_, printable_text(line));
  } else if (style_ == ProgressStyle::bar) {
    draw(done_ == total_);
  }
}

void Progress::draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  drawn_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // The carriage return goes back to the line's start, and the escape sequence erases what a
  // longer earlier line left behind.
  std::fprintf(stream_, "\r%s\x1b[K", bar_line(done_, total_, solved_, elapsed, terminal_width(stream_)).c_str());
  std::fflush(stream_);
}

void Progress::close() {
  if (style_ == ProgressStyle::bar) {
    draw(true);
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
}

}  // namespace host
