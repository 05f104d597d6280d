// Where a write to a path lands, and whether two paths name one file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace host {

// The path a write to `path` reaches: the final target of a chain of
// symlinks (a relative link is taken from the folder of the link itself),
// or `path` when it is no symlink.  The target need not exist.  A HostError
// for a chain that loops or runs too long.
std::string final_target(const std::string& path);

// What makes a file the same file under every name: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file `path` names, after symlinks; none when it does
// not exist (or cannot be looked at).
std::optional<FileIdentity> file_identity(const std::string& path);

// Where a write to `path` lands, as an identity that two names of the same
// place share whether or not the file exists yet: the file's own identity
// when it exists, else its folder's identity with the last name in it.
struct WritePlace {
  std::optional<FileIdentity> file;
  std::optional<FileIdentity> folder;  // when the file does not exist
  std::string name;                    // its name in that folder
  friend bool operator==(const WritePlace&, const WritePlace&) = default;
};
WritePlace write_place(const std::string& path);

}  // namespace host
