#include "host/model/file_target.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/model/host_error.hpp"

namespace host {
namespace {

// As the kernel allows when it follows a chain itself.
constexpr int kMostLinks = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string final_target(const std::string& path) {
  std::string at = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length < 0) return at;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    if (next.empty()) return at;
    at = next.front() == '/' ? next : folder_of(at) + "/" + next;
  }
  throw HostError(path + ": too many levels of symbolic links");
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

WritePlace write_place(const std::string& path) {
  const std::string target = final_target(path);
  WritePlace place;
  place.file = file_identity(target);
  if (!place.file) {
    place.folder = file_identity(folder_of(target));
    // Without a folder to name it by, the path itself tells places apart.
    place.name = place.folder ? name_of(target) : target;
  }
  return place;
}

}  // namespace host
