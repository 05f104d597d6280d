// The identification and header of an ELF file, read before anything else
// looks at a module: a file for another machine, a truncated file and one
// that is not ELF at all are told apart from the start, and the reader never
// reads more than the header.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct ElfHeader {
  bool is_64_bit;
  bool little_endian;
  std::uint16_t type;     // e_type: ET_DYN for a shared object
  std::uint16_t machine;  // e_machine: EM_X86_64, EM_AARCH64, ...
};

// Reads at most the header of the file at `path`.  A HostError, whose
// message begins with the path or names it, when the file cannot be read, is
// not a regular file, is shorter than an ELF header or does not begin with
// one.
ElfHeader read_elf_header(const std::string& path);

// "x86_64", "aarch64", ...: the machine as result lines and module-info name
// it; "elf-machine-N" for one without a name here.
std::string elf_machine_name(std::uint16_t machine);

// The machine this program was compiled for, in e_machine's numbering.
std::uint16_t native_elf_machine();

}  // namespace host
