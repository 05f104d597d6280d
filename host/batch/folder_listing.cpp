#include "host/batch/folder_listing.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "host/model/host_error.hpp"
#include "host/model/printable_text.hpp"

namespace host {
namespace {

const char* kind_name(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::character:
      return "a character device";
    default:
      return "not a regular file";
  }
}

}  // namespace

std::optional<SkippedEntry> judge_entry(const std::filesystem::directory_entry& entry) {
  const std::string path = entry.path().string();
  // The kind of what the entry leads to, symbolic links followed.
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(entry.path(), status_error);
  if (status_error || status.type() == std::filesystem::file_type::not_found) {
    std::error_code link_error;
    const bool link = entry.is_symlink(link_error);
    const std::string why = status.type() == std::filesystem::file_type::not_found ? std::string("it leads to nothing")
                                                                                   : status_error.message();
    throw HostError(fmt::format("{}: cannot tell what the entry is{}: {}", printable_text(path),
                                link ? " (a symbolic link)" : "", why));
  }
  if (status.type() == std::filesystem::file_type::regular) return std::nullopt;
  return SkippedEntry{path, kind_name(status.type())};
}

std::string describe_skipped(std::vector<SkippedEntry> skipped) {
  if (skipped.empty()) return "";
  std::sort(skipped.begin(), skipped.end(),
            [](const SkippedEntry& a, const SkippedEntry& b) { return a.path < b.path; });
  std::string text = fmt::format("skipped {} entr{} that {} no regular file:", skipped.size(),
                                 skipped.size() == 1 ? "y" : "ies", skipped.size() == 1 ? "is" : "are");
  for (const SkippedEntry& entry : skipped) text += fmt::format(" {} ({});", printable_text(entry.path), entry.kind);
  text.pop_back();
  return text;
}

}  // namespace host
