// A file written whole or not at all: the text goes into a temporary file
// beside the destination, which replaces the destination only once all of it
// is on disk.  Made before the work whose result it holds, so that a path
// that cannot be written costs no work (a temporary file is made there and
// removed at once); a failure or an early end leaves the destination as it
// was, and no temporary file outlives the process, whatever stop signal ends
// it (host/model/temporary_files.hpp; SIGKILL alone can leave one).
//
// The destination is the final target of a symlink, so the link stays and
// the file it points to is replaced.  An existing destination that is not a
// regular file (a folder, a device, a pipe, a socket) is never renamed over:
// it is refused.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace host {

class WholeFile {
 public:
  // A HostError naming the path when it is not a regular file or its folder
  // cannot be written.
  explicit WholeFile(std::string path);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The path as given, for messages.
  const std::string& path() const { return path_; }

  // Writes `text` and puts the file in place; a WriteError naming the path
  // when it cannot.
  void commit(std::string_view text);

  // For text written piece by piece: the temporary file, open for writing.
  // finish() puts it in place (a WriteError when a write or the close
  // failed); destroying the WholeFile unfinished removes it.
  std::FILE* open();
  void finish();

 private:
  // A new temporary file beside the destination, open for writing and listed
  // for removal at a signal.
  int make_temporary(std::string& name) const;
  void drop_temporary();
  [[noreturn]] void fail(int error);

  std::string path_;
  std::string target_;  // where the text lands: path_ after symlinks
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

}  // namespace host
