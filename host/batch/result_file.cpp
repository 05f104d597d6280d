#include "host/batch/result_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/model/host_error.hpp"
#include "host/results/result_lines.hpp"

namespace host {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// The whole content of the open file, from its start.
std::string read_from_start(int fd, const std::string& path) {
  std::string content;
  char chunk[1 << 16];
  for (off_t at = 0;;) {
    // pread takes its position from `at` and leaves the descriptor's own offset alone. A short
    // read just leads to another round; only 0 means the end.
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw HostError(path + ": cannot read the result file: " + error_text(errno));
    if (got == 0) return content;
    content.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

[[noreturn]] void refuse_non_regular(const std::string& path) {
  throw HostError(path +
                  ": not a regular file; the result file must be a regular file or a path that does not exist "
                  "yet (its lines are locked, cut back and resumed)");
}

}  // namespace

ResultFile::ResultFile(const std::string& path, ExistingResults existing) : path_(path) {
  // A write beyond a file size limit then fails with EFBIG, as a full disk
  // fails with ENOSPC, instead of ending the tool.
  std::signal(SIGXFSZ, SIG_IGN);
  // Locking, cutting back to whole lines and resuming need a regular file: a
  // pipe, a device, a socket or a folder is refused before it is opened (an
  // open could block or act on the device), and once more on what was opened.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) refuse_non_regular(path);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) throw HostError(path + ": cannot write the result file: " + error_text(errno));
  try {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) throw HostError(path + ": " + error_text(errno));
    if (!S_ISREG(status.st_mode)) refuse_non_regular(path);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        throw HostError(path +
                        ": another process is writing this result file (it is locked); wait for it to "
                        "finish or choose another --out");
      }
      // Some network file systems offer no locks; the batch can still run.
      std::fprintf(stderr, "sat-host: %s: cannot lock the result file (%s); make sure no other process writes it\n",
                   path.c_str(), error_text(error).c_str());
    }
    whole_size_ = static_cast<std::uint64_t>(status.st_size);
    if (whole_size_ == 0) return;
    switch (existing) {
      case ExistingResults::refuse:
        throw HostError(path +
                        ": the result file exists and is not empty; give --resume to run only the runs "
                        "it lacks, --force to replace it, or another --out");
      case ExistingResults::replace:
        if (::ftruncate(fd_, 0) != 0) throw HostError(path + ": cannot empty the result file: " + error_text(errno));
        whole_size_ = 0;
        return;
      case ExistingResults::resume: {
        const std::string content = read_from_start(fd_, path);
        WholeLines whole = whole_lines(content);
        if (whole.end < content.size()) {
          std::fprintf(stderr, "sat-host: %s: dropping an unfinished last line (%zu bytes without a line feed)\n",
                       path.c_str(), content.size() - whole.end);
          if (::ftruncate(fd_, static_cast<off_t>(whole.end)) != 0) {
            throw HostError(path + ": cannot drop the unfinished last line: " + error_text(errno));
          }
        }
        whole_size_ = whole.end;
        kept_lines_ = std::move(whole.lines);
        return;
      }
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

ResultFile::~ResultFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A flock lock belongs to the open file that parent and child share, so closing one copy keeps it,
// while an explicit LOCK_UN here would take it from the parent too.
void ResultFile::close_inherited() const {
  if (fd_ >= 0) ::close(fd_);
}

void ResultFile::fail(const std::string& why) {
  failure_ = why;
  // Cut a partly written line off again, keeping whole lines only.
  if (::ftruncate(fd_, static_cast<off_t>(whole_size_)) != 0) {
    failure_ += "; cutting the unfinished line off failed too (" + error_text(errno) + ")";
  }
}

bool ResultFile::append(std::string_view line) {
  if (failed()) return false;
  std::string whole(line);
  whole += '\n';
  for (std::string_view rest = whole; !rest.empty();) {
    const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A short write is followed by one that names the reason (ENOSPC, EFBIG).
    if (wrote <= 0) {
      fail(wrote < 0 ? error_text(errno) : "the write made no progress");
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Counts the line feed as well, and is reached only after the last byte went out; moved any
  // earlier, fail() would keep part of a line.
  whole_size_ += whole.size();
  ++lines_written_;
  return true;
}

}  // namespace host
