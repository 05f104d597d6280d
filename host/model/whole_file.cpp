#include "host/model/whole_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/model/descriptor_io.hpp"
#include "host/model/host_error.hpp"

namespace host {
namespace {}  // namespace

WholeFile::WholeFile(std::string path) : path_(std::move(path)) {
  std::string probe;
  const int fd = make_temporary(probe);
  ::close(fd);
  ::unlink(probe.c_str());
}

int WholeFile::make_temporary(std::string& name) const {
  const std::size_t slash = path_.rfind('/');
  name = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + ".sat-host-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw HostError(path_ + ": cannot write: " + std::strerror(errno));
  return fd;
}

void WholeFile::commit(std::string_view text) {
  std::string temporary;
  const int fd = make_temporary(temporary);
  // mkstemp makes a file only its owner may read; the result is for others
  // too, as any file the tool writes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = write_all(fd, text) && ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    throw HostError(path_ + ": cannot write: " + std::strerror(error));
  }
}

}  // namespace host
