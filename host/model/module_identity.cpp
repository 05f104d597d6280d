#include "host/model/module_identity.hpp"

#include "host/model/elf_header.hpp"
#include "host/model/host_error.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

std::string target_architecture(const std::string& path) {
  try {
    return elf_machine_name(read_elf_header(path).machine);
  } catch (const HostError&) {
    return "unknown";
  }
}

}  // namespace

ModuleIdentity module_identity(const std::string& path) {
  ModuleIdentity identity;
  try {
    identity.sha256 = sha256_file_hex(path);
  } catch (const std::exception& error) {
    // sha256_file_hex throws a plain runtime_error, which a caller catching HostError would miss.
    throw HostError(error.what());
  }
  identity.target_architecture = target_architecture(path);
  return identity;
}

}  // namespace host
