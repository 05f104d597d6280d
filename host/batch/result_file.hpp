// A batch's result file (--out): one JSON line per run, opened only once
// every other check of the batch has passed, and held under an exclusive
// lock for as long as the batch runs, so that a second process writing the
// same file is refused instead of interleaving its lines.
//
// Every line is written whole, with its line feed, in one write; when a
// write fails or comes up short (a full disk, a file size limit) the file is
// cut back to its last whole line and nothing more is written, so the file
// only ever holds whole lines and a later --resume can carry on from it.
// Telling the whole lines of a file's content apart is the reading side's
// (host/results/result_lines.hpp); this side writes and locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class ExistingResults {
  refuse,   // a file that is not empty is refused
  replace,  // emptied once locked (--force)
  resume,   // its whole lines are kept and new lines appended (--resume)
};

class ResultFile {
 public:
  // Opens (creating it if need be) and locks `path`.  A HostError when it
  // is not a regular file, cannot be opened, another process holds it, or it
  // is not empty under
  // ExistingResults::refuse; nothing in the file has changed then.  Under
  // ExistingResults::resume a last line without its line feed (from a writer
  // that was cut off) is dropped, with a note on standard error.
  ResultFile(const std::string& path, ExistingResults existing);
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  const std::string& path() const { return path_; }

  // The non-blank lines the file held when resumed (without line feeds).
  const std::vector<std::string>& kept_lines() const { return kept_lines_; }

  // Appends `line` and a line feed.  False when the write failed (then and
  // ever after); failure() says why.
  bool append(std::string_view line);

  // In a forked process: closes its copy of the file without touching the
  // file or the lock, which stays with the process that opened it.
  void close_inherited() const;

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::uint64_t lines_written() const { return lines_written_; }

 private:
  void fail(const std::string& why);

  std::string path_;
  int fd_ = -1;
  std::uint64_t whole_size_ = 0;  // the file's size up to its last whole line
  std::vector<std::string> kept_lines_;
  std::uint64_t lines_written_ = 0;
  std::string failure_;
};

}  // namespace host
