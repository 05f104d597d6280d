#include "host/model/module_identity.hpp"

#include <array>
#include <cstdint>
#include <fstream>

#include <fmt/core.h>

#include "host/model/host_error.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

// e_machine values as the ELF format numbers the machines.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 3:
      return "x86";
    case 40:
      return "arm";
    case 62:
      return "x86_64";
    case 183:
      return "aarch64";
    case 243:
      return "riscv";
    default:
      return fmt::format("elf-machine-{}", machine);
  }
}

std::string target_architecture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 20> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return "unknown";
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return "unknown";
  // e_machine: two bytes at offset 18, in the byte order EI_DATA (offset 5) names.
  const bool big_endian = header[5] == 2;
  const std::uint16_t machine = big_endian ? static_cast<std::uint16_t>(header[18] << 8 | header[19])
                                           : static_cast<std::uint16_t>(header[19] << 8 | header[18]);
  return machine_name(machine);
}

}  // namespace

ModuleIdentity module_identity(const std::string& path) {
  ModuleIdentity identity;
  try {
    identity.sha256 = sha256_file_hex(path);
  } catch (const std::exception& error) {
    throw HostError(error.what());
  }
  identity.target_architecture = target_architecture(path);
  return identity;
}

}  // namespace host
