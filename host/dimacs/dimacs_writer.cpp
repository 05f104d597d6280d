#include "host/dimacs/dimacs_writer.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/runtime/module_handle.hpp"
#include "host/model/seed_hex.hpp"

namespace host {
namespace {

// Room for the longest item appended between two checks: a literal and its
// separator ("-2147483648 "), or a 64-bit count.
constexpr std::size_t kItemRoom = 24;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// A fixed buffer handed to `flush` whenever it runs low and once at the end.
template <class Flush>
class BufferedText {
 public:
  explicit BufferedText(Flush flush) : buffer_(new char[kBufferSize]), flush_(std::move(flush)) {}

  void ensure(std::size_t room) {
    if (kBufferSize - used_ < room) drain();
  }
  void append(std::string_view text) {
    while (!text.empty()) {
      ensure(1);
      const std::size_t count = std::min(text.size(), kBufferSize - used_);
      std::memcpy(buffer_.get() + used_, text.data(), count);
      used_ += count;
      text.remove_prefix(count);
    }
  }
  // Appends the decimal form of `value`; the caller has ensured kItemRoom.
  template <class Integer>
  void append_number(Integer value) {
    const auto result = std::to_chars(buffer_.get() + used_, buffer_.get() + kBufferSize, value);
    used_ = static_cast<std::size_t>(result.ptr - buffer_.get());
  }
  void append_char(char c) { buffer_[used_++] = c; }
  void drain() {
    if (used_ != 0) flush_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  Flush flush_;
};

template <class Flush>
void write_text(const Challenge& challenge, std::optional<std::string_view> track_text, Flush flush) {
  BufferedText<Flush> out(std::move(flush));
  Seed seed;
  std::memcpy(seed.data(), challenge.seed, seed.size());
  out.append("c seed ");
  out.append(format_seed_hex(seed));
  out.append("\n");
  if (track_text) {
    out.append("c track ");
    out.append(*track_text);
    out.append("\n");
  }
  out.append("p cnf ");
  out.ensure(2 * kItemRoom);
  out.append_number(challenge.num_variables);
  out.append_char(' ');
  out.append_number(challenge.clauses.length);
  out.append_char('\n');

  const auto* clauses = static_cast<const OwnedList*>(challenge.clauses.data);
  for (std::uint64_t i = 0; i < challenge.clauses.length; ++i) {
    const auto* literals = static_cast<const std::int32_t*>(clauses[i].data);
    for (std::uint64_t j = 0; j < clauses[i].length; ++j) {
      out.ensure(kItemRoom);
      out.append_number(literals[j]);
      out.append_char(' ');
    }
    out.ensure(2);
    out.append_char('0');
    out.append_char('\n');
  }
  out.drain();
}

}  // namespace

std::string dimacs_text(const Challenge& challenge, std::optional<std::string_view> track_text) {
  std::string text;
  write_text(challenge, track_text, [&text](std::string_view chunk) { text.append(chunk); });
  return text;
}

void write_dimacs(std::FILE* file, std::string_view file_name, const Challenge& challenge,
                  std::optional<std::string_view> track_text) {
  const auto fail = [file_name]() {
    throw HostError(std::string("cannot write ").append(file_name).append(": ").append(std::strerror(errno)));
  };
  write_text(challenge, track_text, [file, &fail](std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) fail();
  });
  if (std::fflush(file) != 0) fail();
}

}  // namespace host
