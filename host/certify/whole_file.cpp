/*
 * Writes a text so that the target path holds either its old content or the complete new one. The
 * constructor opens a temporary file beside the target, commit fills it, syncs it and renames it
 * over the target, and the destructor removes it when commit was not reached. The descriptor fd_
 * carries that state: -1 means nothing is left to clean up, so commit serves once per object.
 */
#include "host/certify/whole_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/model/host_error.hpp"

namespace host {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

WholeFile::WholeFile(std::string path) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  // The temporary shares the target's directory because rename cannot cross file systems:
  // out/a.json gives out/.sat-host-XXXXXX, and a.json gives .sat-host-XXXXXX.
  temporary_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + ".sat-host-XXXXXX";
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) throw HostError(path_ + ": cannot write: " + std::strerror(errno));
}

WholeFile::~WholeFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void WholeFile::commit(std::string_view text) {
  // mkstemp makes a file only its owner may read; the result is for others
  // too, as any file the tool writes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The data is synced before the rename, so the new name does not appear ahead of its content.
  // The first failing step skips the rest, and its errno is saved before close can change it.
  bool ok = write_all(fd_, text) && ::fchmod(fd_, 0666 & ~mask) == 0 && ::fsync(fd_) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  fd_ = -1;
  if (ok && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary_.c_str());
    throw HostError(path_ + ": cannot write: " + std::strerror(error));
  }
}

}  // namespace host
