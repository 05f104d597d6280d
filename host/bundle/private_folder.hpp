// A folder only this user can enter (mode 0700), made under $TMPDIR (or
// /tmp) and removed with its files when the object goes, or when a signal
// ends the tool first.  Its files are flat: no subfolders.
#pragma once

#include <string>

namespace host {

class PrivateFolder {
 public:
  // A HostError when no folder can be made.
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace host
