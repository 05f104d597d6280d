#include "host/model/input_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

class FileInput final : public InputSource {
 public:
  FileInput(const std::string& path, int fd, std::optional<std::uint64_t> size)
      : InputSource(path), fd_(fd), size_(size) {}
  ~FileInput() override { ::close(fd_); }

  std::size_t read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw InputError(name(), InputError::Stage::read, errno);
    }
  }

  std::optional<std::uint64_t> size_hint() const override { return size_; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
};

}  // namespace

InputError::InputError(std::string name, Stage stage, int error_number)
    : HostError(name + ": " + std::strerror(error_number)),
      name_(std::move(name)),
      stage_(stage),
      error_number_(error_number) {}

std::string InputError::reason() const { return std::strerror(error_number_); }

std::unique_ptr<InputSource> open_input(const std::string& path) {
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

std::string read_all(InputSource& input) {
  // One buffer of the input's size (and a byte to see the end) when the size
  // is known; pipes and the like grow it as they go.
  std::string text;
  if (const auto size = input.size_hint()) text.reserve(static_cast<std::size_t>(*size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (text.size() == used) text.resize(std::max<std::size_t>(used + (1 << 16), text.capacity()));
    const std::size_t got = input.read(std::span<char>(text.data() + used, text.size() - used));
    if (got == 0) break;
    used += got;
  }
  text.resize(used);
  return text;
}

std::string read_whole_input(const std::string& path) { return read_all(*open_input(path)); }

}  // namespace host
