#include "host/model/output_guard.hpp"

#include <dirent.h>

#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "host/model/file_target.hpp"

namespace host {
namespace {

bool skipped(const NamedPath& named) { return named.path.empty() || named.path == "-"; }

std::string described(const NamedPath& named) { return named.role + " " + named.path; }

[[noreturn]] void refuse(const NamedPath& output, const std::string& other) {
  throw OutputClash(
      fmt::format("{} is the same file as {}; an output never replaces an input or another output, "
                  "choose another name",
                  described(output), other));
}

// The file of `folder` that is `wanted`, if any (entries after symlinks).
std::optional<std::string> folder_file(const std::string& folder, const FileIdentity& wanted) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;  // the reader names an unreadable folder
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + (folder.ends_with('/') ? "" : "/") + name;
    if (file_identity(path) == wanted) {
      found = path;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace

void guard_outputs(const OutputPlan& plan) {
  std::vector<std::pair<const NamedPath*, WritePlace>> earlier;
  for (const NamedPath& output : plan.outputs) {
    if (skipped(output)) continue;
    const WritePlace place = write_place(output.path);
    for (const auto& [other, other_place] : earlier) {
      if (other_place == place) refuse(output, described(*other));
    }
    earlier.emplace_back(&output, place);
    // An output that does not exist yet cannot be any input.
    if (!place.file) continue;
    for (const NamedPath& input : plan.inputs) {
      if (!skipped(input) && file_identity(input.path) == place.file) refuse(output, described(input));
    }
    for (const NamedPath& folder : plan.input_folders) {
      if (skipped(folder)) continue;
      if (file_identity(folder.path) == place.file) refuse(output, described(folder));
      if (const auto file = folder_file(folder.path, *place.file)) {
        refuse(output, fmt::format("{}, a file of {}", *file, described(folder)));
      }
    }
  }
}

void refuse_same_inputs(const std::vector<NamedPath>& paths) {
  // A plan may hold many thousands of files.
  std::map<std::pair<dev_t, ino_t>, const NamedPath*> seen;
  for (const NamedPath& named : paths) {
    if (skipped(named)) continue;
    const auto identity = file_identity(named.path);
    if (!identity) continue;
    const auto [other, fresh] = seen.emplace(std::pair(identity->device, identity->inode), &named);
    if (!fresh) {
      throw OutputClash(
          fmt::format("{} is given twice: it is the same as {}", described(named), described(*other->second)));
    }
  }
}

}  // namespace host
