// The challenges of a folder (bench --cnf-dir, --challenge-dir): each entry
// whose name ends in the extension (or the extension and a compression
// suffix) is judged on its own.  A regular file, or a symlink to one, is a
// challenge; a folder, FIFO, socket or device of such a name is skipped and
// listed, so the batch's header can say what it left out; an entry whose
// kind cannot be told (a symlink loop, a symlink to nothing, no permission)
// is an error naming it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct SkippedEntry {
  std::string path;
  std::string kind;  // "a folder", "a FIFO", ...
};

struct FolderListing {
  std::vector<std::string> files;  // sorted
  std::vector<SkippedEntry> skipped;
};

// A HostError when the folder cannot be read, an entry is bad, or no file
// fits.
FolderListing list_folder(const std::string& folder, std::string_view extension);

// "skipped N entries that are no regular file: PATH (a FIFO); ..." for the
// header; empty when nothing was skipped.
std::string describe_skipped(const std::vector<SkippedEntry>& skipped);

}  // namespace host
