// The entries of a folder of challenges, each judged on its own: a regular
// file, or a symbolic link to one, is a challenge; a folder, FIFO, socket or
// device of a challenge's name is skipped and listed, so that the batch's
// header can say what it left out; an entry whose kind cannot be told (a
// symbolic-link loop, a link to nothing, no permission) is an error naming it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct SkippedEntry {
  std::string path;
  std::string kind;  // "a folder", "a FIFO", ...
};

// Nothing for a regular file; the entry to skip for another kind; a
// HostError naming the entry when its kind cannot be told.
std::optional<SkippedEntry> judge_entry(const std::filesystem::directory_entry& entry);

// "skipped N entries that are no regular file: PATH (a FIFO); ..." for the
// header; empty when nothing was skipped.
std::string describe_skipped(std::vector<SkippedEntry> skipped);

}  // namespace host
