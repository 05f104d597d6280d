#include "host/model/whole_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/model/file_target.hpp"
#include "host/model/host_error.hpp"
#include "host/model/temporary_files.hpp"
#include "host/model/write_error.hpp"

namespace host {
namespace {

// A HostError when `target` exists and is not a regular file: renaming over
// it would put a regular file where a device, a pipe or a folder was.
void refuse_non_regular(const std::string& path, const std::string& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
  throw HostError(path + ": not a regular file; it is written only as a new or a regular file (give another name" +
                  (S_ISDIR(status.st_mode) ? ", not a folder)" : ")"));
}

}  // namespace

WholeFile::WholeFile(std::string path) : path_(std::move(path)), target_(final_target(path_)) {
  refuse_non_regular(path_, target_);
  std::string probe;
  const int fd = make_temporary(probe);
  ::close(fd);
  ::unlink(probe.c_str());
  unlist_temporary_file(probe);
}

WholeFile::~WholeFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  drop_temporary();
}

int WholeFile::make_temporary(std::string& name) const {
  const std::size_t slash = target_.rfind('/');
  name = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".sat-host-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw HostError(path_ + ": cannot write: " + std::strerror(errno));
  if (!list_temporary_file(name)) {
    ::close(fd);
    ::unlink(name.c_str());
    throw HostError(path_ + ": cannot write: too many files in the making at once");
  }
  return fd;
}

void WholeFile::drop_temporary() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  unlist_temporary_file(temporary_);
  temporary_.clear();
}

void WholeFile::fail(int error) {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  drop_temporary();
  throw WriteError(path_ + ": cannot write: " + std::strerror(error));
}

std::FILE* WholeFile::open() {
  if (stream_ != nullptr) return stream_;
  const int fd = make_temporary(temporary_);
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  return stream_;
}

void WholeFile::finish() {
  std::FILE* stream = open();
  // mkstemp makes a file only its owner may read; the result is for others
  // too, as any file the tool writes, or keeps the mode of the file it
  // replaces.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat replaced {};
  if (::stat(target_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) mode = replaced.st_mode & 07777;
  errno = 0;
  const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (!written) fail(errno != 0 ? errno : EIO);
  const int fd = ::fileno(stream);
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
  stream_ = nullptr;
  if (std::fclose(stream) != 0) fail(errno);
  // A folder, a device or a pipe that appeared meanwhile is not replaced either.
  try {
    refuse_non_regular(path_, target_);
  } catch (...) {
    drop_temporary();
    throw;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  unlist_temporary_file(temporary_);
  temporary_.clear();
}

void WholeFile::commit(std::string_view text) {
  std::FILE* stream = open();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) fail(errno != 0 ? errno : EIO);
  finish();
}

}  // namespace host
