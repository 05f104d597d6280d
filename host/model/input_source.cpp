#include "host/model/input_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "host/model/compressed_input.hpp"

namespace host {
namespace {

constexpr char kStandardInputName[] = "<standard input>";

// Reads a descriptor directly. With owns_fd false, as for standard input, the destructor leaves
// the descriptor open.
class FileInput final : public InputSource {
 public:
  FileInput(const std::string& path, int fd, std::optional<std::uint64_t> size, bool owns_fd = true)
      : InputSource(path), fd_(fd), size_(size), owns_fd_(owns_fd) {}
  ~FileInput() override {
    if (owns_fd_) ::close(fd_);
  }

  std::size_t read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal that interrupts the read before any data arrives is no failure, so EINTR goes
      // round again.
      if (errno != EINTR) throw InputError(name(), InputError::Stage::read, errno);
    }
  }

  std::optional<std::uint64_t> size_hint() const override { return size_; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
  bool owns_fd_;
};

// The input's first bytes, read ahead to see whether it is compressed, and
// then handed out again before the rest.
class PeekedInput final : public InputSource {
 public:
  // The base is initialised first, so it copies the name before raw is moved away. The loop is
  // needed because a pipe may deliver the bytes in pieces, say 2 and then 4; a shorter input
  // simply ends it early.
  explicit PeekedInput(std::unique_ptr<InputSource> raw) : InputSource(raw->name()), raw_(std::move(raw)) {
    while (peeked_.size() < kPeekBytes) {
      char chunk[kPeekBytes];
      const std::size_t got = raw_->read(std::span<char>(chunk, kPeekBytes - peeked_.size()));
      if (got == 0) break;
      peeked_.append(chunk, got);
    }
  }
  std::size_t read(std::span<char> buffer) override {
    // Hands out the peeked bytes alone even when the buffer has room for more; a short count is
    // allowed, and later calls go on to raw_.
    if (at_ < peeked_.size()) {
      const std::size_t count = std::min(buffer.size(), peeked_.size() - at_);
      std::memcpy(buffer.data(), peeked_.data() + at_, count);
      at_ += count;
      return count;
    }
    return raw_->read(buffer);
  }
  // The raw size still holds, since the peeked bytes are handed out again.
  std::optional<std::uint64_t> size_hint() const override { return raw_->size_hint(); }
  std::span<const char> first_bytes() const { return {peeked_.data(), peeked_.size()}; }

 private:
  static constexpr std::size_t kPeekBytes = 6;
  std::unique_ptr<InputSource> raw_;
  std::string peeked_;
  std::size_t at_ = 0;
};

// A plain input, held to the input cap like a decompressed one.
class CappedInput final : public InputSource {
 public:
  CappedInput(std::unique_ptr<InputSource> raw, std::uint64_t limit)
      : InputSource(raw->name()), raw_(std::move(raw)), limit_(limit) {
    if (const auto size = raw_->size_hint(); size && *size > limit_) too_large();
  }
  std::size_t read(std::span<char> buffer) override {
    // One byte beyond the limit is asked for, so that reaching it exactly is fine.
    const std::uint64_t left = limit_ - std::min(read_, limit_);
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left + 1));
    const std::size_t got = raw_->read(buffer.first(asked));
    read_ += got;
    if (read_ > limit_) too_large();
    return got;
  }
  std::optional<std::uint64_t> size_hint() const override { return raw_->size_hint(); }

 private:
  [[noreturn]] void too_large() const {
    throw InputError(name(), InputError::Stage::read, EFBIG,
                     "the input holds more than the limit of " + std::to_string(limit_) +
                         " bytes (raise it with --max-input-bytes)");
  }
  std::unique_ptr<InputSource> raw_;
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
};

std::unique_ptr<InputSource> open_raw_input(const std::string& path) {
  if (path == "-") {
    // Standard input holds one input: a second reader would find it drained.
    static std::atomic<bool> taken{false};
    if (taken.exchange(true)) {
      throw InputError(kStandardInputName, InputError::Stage::open, EBUSY,
                       "standard input is read once, by one option");
    }
    return std::make_unique<FileInput>(kStandardInputName, STDIN_FILENO, std::nullopt, false);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InputError(path, InputError::Stage::open, errno);
  struct stat status {};
  std::optional<std::uint64_t> size;
  if (::fstat(fd, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      ::close(fd);
      throw InputError(path, InputError::Stage::open, EISDIR);
    }
    if (S_ISREG(status.st_mode)) size = static_cast<std::uint64_t>(status.st_size);
  }
  return std::make_unique<FileInput>(path, fd, size);
}

}  // namespace

// The base builds the message before name is moved into its member.
InputError::InputError(std::string name, Stage stage, int error_number)
    : HostError(name + ": " + std::strerror(error_number)),
      name_(std::move(name)),
      stage_(stage),
      error_number_(error_number) {}

InputError::InputError(std::string name, Stage stage, int error_number, std::string reason)
    : HostError(name + ": " + reason),
      name_(std::move(name)),
      stage_(stage),
      error_number_(error_number),
      reason_(std::move(reason)) {}

std::string InputError::reason() const { return reason_.empty() ? std::strerror(error_number_) : reason_; }

std::string input_name(const std::string& path) { return path == "-" ? kStandardInputName : path; }

std::unique_ptr<InputSource> open_input(const std::string& path) {
  auto peeked = std::make_unique<PeekedInput>(open_raw_input(path));
  const Compression compression = detect_compression(peeked->first_bytes());
  if (compression == Compression::none) return std::make_unique<CappedInput>(std::move(peeked), decompressed_limit());
  return decompressing_input(std::move(peeked), compression, decompressed_limit());
}

std::string read_all(InputSource& input) {
  // One buffer of the input's size (and a byte to see the end) when the size
  // is known; pipes and the like grow it as they go.
  std::string text;
  if (const auto size = input.size_hint()) {
    try {
      text.reserve(static_cast<std::size_t>(*size) + 1);
    } catch (const std::bad_alloc&) {
      throw InputError(input.name(), InputError::Stage::read, ENOMEM,
                       "not enough memory to hold its " + std::to_string(*size) + " bytes");
    }
  }
  std::size_t used = 0;
  for (;;) {
    try {
      if (text.size() == used) text.resize(std::max<std::size_t>(used + (1 << 16), text.capacity()));
    } catch (const std::bad_alloc&) {
      text = std::string();
      throw InputError(input.name(), InputError::Stage::read, ENOMEM,
                       "not enough memory to hold it (" + std::to_string(used) + " bytes read)");
    }
    const std::size_t got = input.read(std::span<char>(text.data() + used, text.size() - used));
    if (got == 0) break;
    used += got;
  }
  text.resize(used);
  return text;
}

std::string read_whole_input(const std::string& path) { return read_all(*open_input(path)); }

}  // namespace host
