// Which module build made a run: the SHA-256 of the .so file's bytes and the
// machine it was compiled for, read from its ELF header.  Two builds with the
// same digest are the same code, so their runs must agree bit for bit.
#pragma once

#include <string>

namespace host {

struct ModuleIdentity {
  std::string sha256;
  std::string target_architecture;  // "x86_64", "aarch64", ...; "unknown" for a file that is not ELF
};

// A HostError naming the path when the file cannot be read.
ModuleIdentity module_identity(const std::string& path);

}  // namespace host
