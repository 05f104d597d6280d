// A file written whole or not at all: the text goes into a temporary file
// beside the destination, which replaces the destination only once all of it
// is on disk.  Made before the work whose result it holds, so that a path
// that cannot be written costs no work (a temporary file is made there and
// removed at once, so a process that ends during the work leaves none
// behind); a failure or an early end leaves the destination as it was.
#pragma once

#include <string>
#include <string_view>

namespace host {

class WholeFile {
 public:
  // A HostError naming the path when its folder cannot be written.
  explicit WholeFile(std::string path);
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  const std::string& path() const { return path_; }

  // Writes `text` and puts the file in place; a HostError when it cannot.
  void commit(std::string_view text);

 private:
  // A new temporary file beside the destination, open for writing.
  int make_temporary(std::string& name) const;

  std::string path_;
};

}  // namespace host
