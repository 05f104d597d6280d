#include "host/model/elf_header.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/model/host_error.hpp"

namespace host {
namespace {

// Both header forms start with the same 16 identification bytes; the 64-bit
// one is the longer.
constexpr std::size_t kIdentSize = EI_NIDENT;
constexpr std::size_t kHeader32Size = sizeof(Elf32_Ehdr);
constexpr std::size_t kHeader64Size = sizeof(Elf64_Ehdr);

std::uint16_t half_at(const unsigned char* bytes, bool little_endian) {
  return little_endian ? static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8)
                       : static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Reads up to `bytes.size()` bytes from the start of the file; the count read.
std::size_t read_start(const std::string& path, std::array<unsigned char, kHeader64Size>& bytes) {
  // Not blocking on a named pipe: only a regular file is read.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) throw HostError("cannot read " + path + ": " + std::strerror(errno));
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw HostError(path + " is not a regular file");
  }
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(descriptor);
      throw HostError("cannot read " + path + ": " + std::strerror(error));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  return filled;
}

}  // namespace

ElfHeader read_elf_header(const std::string& path) {
  std::array<unsigned char, kHeader64Size> bytes{};
  const std::size_t size = read_start(path, bytes);
  if (size < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    throw HostError(path + " is not an ELF shared object (it does not begin with the ELF magic bytes)");
  }
  const unsigned char elf_class = size > EI_CLASS ? bytes[EI_CLASS] : ELFCLASSNONE;
  const unsigned char data = size > EI_DATA ? bytes[EI_DATA] : ELFDATANONE;
  if (size >= kIdentSize && (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)) {
    throw HostError(path + " is not a valid ELF file (unknown class " + std::to_string(elf_class) + ")");
  }
  if (size >= kIdentSize && (data != ELFDATA2LSB && data != ELFDATA2MSB)) {
    throw HostError(path + " is not a valid ELF file (unknown byte order " + std::to_string(data) + ")");
  }
  const std::size_t needed = elf_class == ELFCLASS32 ? kHeader32Size : kHeader64Size;
  if (size < needed) {
    throw HostError(path + " is truncated: " + std::to_string(size) + " bytes, shorter than an ELF header (" +
                    std::to_string(needed) + " bytes)");
  }
  const bool little_endian = data == ELFDATA2LSB;
  // e_type and e_machine follow the identification in both forms.
  return ElfHeader{elf_class == ELFCLASS64, little_endian,
                   half_at(bytes.data() + offsetof(Elf64_Ehdr, e_type), little_endian),
                   half_at(bytes.data() + offsetof(Elf64_Ehdr, e_machine), little_endian)};
}

std::string elf_machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_386:
      return "x86";
    case EM_ARM:
      return "arm";
    case EM_X86_64:
      return "x86_64";
    case EM_AARCH64:
      return "aarch64";
    case EM_RISCV:
      return "riscv";
    default:
      return "elf-machine-" + std::to_string(machine);
  }
}

std::uint16_t native_elf_machine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__i386__)
  return EM_386;
#elif defined(__arm__)
  return EM_ARM;
#elif defined(__riscv)
  return EM_RISCV;
#else
#error "native_elf_machine: name this machine's e_machine"
#endif
}

}  // namespace host
