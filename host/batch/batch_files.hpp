// The challenge files of a batch as benchmark sets come: files named one by
// one, the files a list names (one path a line, relative to the list's
// folder, `#` starting a comment line), and every file of a folder, with its
// subfolders when asked.
//
// Every file keeps its name relative to where it came from: a file named on
// its own and a file directly in a folder go by their base name, a file of a
// subfolder by its path below the folder, a listed file by its path as the
// list gives it (an absolute path in a list: its base name).  Seeds and the
// batch's identity derive from that name, so a set moved to another folder,
// or mounted elsewhere, is the same batch; two files of one batch with the
// same name are refused.  Each file also carries the short name of where it
// came from (the folder's or list's own name, with as many parent folders as
// tell it apart from the batch's other origins), so that summaries and plots
// name groups the way the sets are known, never by absolute paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/batch/folder_listing.hpp"

namespace host {

struct BatchFile {
  std::string path;    // as it is opened
  std::string name;    // relative to the folder or list it came from
  std::string origin;  // the short name of that folder or list
};

// Where a batch's files come from, in command-line order.
struct FileSource {
  enum class Kind { file, list, folder };
  Kind kind = Kind::folder;
  std::string path;
  bool recursive = false;  // for a folder: its subfolders too
};

// The files of every source in order (a folder's by name, byte by byte),
// those of a folder ending in `extension` alone or followed by a compression
// suffix.  A HostError for a source that cannot be read, a folder or list
// without files, a folder given twice, or two files with the same name.  A
// folder read without its subfolders that has matching files in them gets a
// note on standard error.
// A folder's entries of a matching name that are no regular file (a FIFO, a
// folder) are skipped and added to `skipped`; one whose kind cannot be told
// (a symbolic-link loop) is a HostError naming it (host/batch/folder_listing.hpp).
std::vector<BatchFile> gather_batch_files(const std::vector<FileSource>& sources, std::string_view extension,
                                          std::vector<SkippedEntry>* skipped = nullptr);

// The entries of a list's text, blank lines and comment lines left out;
// `list` names it in errors.
std::vector<std::string> list_entries(const std::string& text, const std::string& list);

}  // namespace host
