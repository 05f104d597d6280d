// Temporary files that must not outlive the process: the ones a whole-file
// write fills beside its destination.  While one is listed here, a signal
// that ends the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) removes it
// first and then ends the tool as the signal would have; a signal the tool
// handles itself (a batch counting its stop signals) is left as it is.
// Only the process that listed a file removes it: a forked child keeps its
// hands off the parent's files.
#pragma once

#include <string>

namespace host {

// Lists `path` (kept as given: the tool does not change its folder); false
// when the list is full, the path too long, or the path is listed already.
bool list_temporary_file(const std::string& path);

// Takes `path` off the list, once it has been renamed or removed.
void unlist_temporary_file(const std::string& path);

// Lists a private folder of flat files (no subfolders): at an ending signal
// its files are removed and then the folder.  Same slots and rules as a file.
bool list_temporary_folder(const std::string& path);
void unlist_temporary_folder(const std::string& path);

}  // namespace host
