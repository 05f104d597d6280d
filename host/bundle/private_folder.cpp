#include "host/bundle/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/model/host_error.hpp"
#include "host/model/temporary_files.hpp"

namespace host {

PrivateFolder::PrivateFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/sat-host-bundle-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  // mkdtemp makes the folder with mode 0700 whatever the umask.
  if (::mkdtemp(name.data()) == nullptr) {
    throw HostError(pattern + ": cannot make a private folder for the bundle: " + std::strerror(errno));
  }
  path_ = name.data();
  if (!list_temporary_folder(path_)) {
    ::rmdir(path_.c_str());
    throw HostError(path_ + ": cannot list the bundle's folder for removal at a signal");
  }
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  unlist_temporary_folder(path_);
}

}  // namespace host
