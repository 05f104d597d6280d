#include "host/module_file/module_exports.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "host/model/host_error.hpp"

namespace host {
namespace {

std::string kind_of(unsigned char type) {
  switch (type) {
    case STT_FUNC:
    case STT_GNU_IFUNC:
      return "function";
    case STT_OBJECT:
    case STT_COMMON:
      return "data";
    case STT_TLS:
      return "thread-local data";
    default:
      return "other";
  }
}

// Owns the descriptor and libelf's view of it.
class ElfReader {
 public:
  explicit ElfReader(const std::string& path) : path_(path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw HostError("libelf cannot be initialised");
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0) throw HostError("cannot read " + path + ": " + std::strerror(errno));
    // ELF_C_READ reads what it is asked for and checks every table against
    // the file's size, so a damaged file is an error, not a wild read.
    elf_ = elf_begin(descriptor_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      const std::string reason = elf_errmsg(-1) != nullptr ? elf_errmsg(-1) : "not an ELF file";
      close();
      throw HostError(path + " is not a readable ELF file: " + reason);
    }
  }
  ~ElfReader() { close(); }
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  Elf* elf() const { return elf_; }
  [[noreturn]] void fail(const std::string& what) const {
    const char* reason = elf_errmsg(-1);
    throw HostError(path_ + ": " + what + (reason != nullptr ? std::string(": ") + reason : ""));
  }

 private:
  void close() {
    if (elf_ != nullptr) elf_end(elf_);
    elf_ = nullptr;
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

  std::string path_;
  int descriptor_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace

std::vector<ModuleExport> module_exports(const std::string& path) {
  const ElfReader reader(path);
  Elf_Scn* section = nullptr;
  GElf_Shdr header{};
  bool found = false;
  while ((section = elf_nextscn(reader.elf(), section)) != nullptr) {
    if (gelf_getshdr(section, &header) == nullptr) reader.fail("cannot read a section header");
    if (header.sh_type == SHT_DYNSYM) {
      found = true;
      break;
    }
  }
  if (!found) throw HostError(path + " has no dynamic symbol table (it exports nothing)");
  if (header.sh_entsize == 0) reader.fail("its dynamic symbol table has entries of size 0");
  Elf_Data* data = elf_getdata(section, nullptr);
  if (data == nullptr) reader.fail("cannot read its dynamic symbol table");
  const std::size_t count = data->d_size / header.sh_entsize;
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    reader.fail("its dynamic symbol table is too large");
  std::vector<ModuleExport> exports;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Sym symbol{};
    if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) reader.fail("cannot read a dynamic symbol");
    const unsigned char binding = GELF_ST_BIND(symbol.st_info);
    if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
    if (GELF_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT && GELF_ST_VISIBILITY(symbol.st_other) != STV_PROTECTED) {
      continue;
    }
    const char* name = elf_strptr(reader.elf(), header.sh_link, symbol.st_name);
    if (name == nullptr) reader.fail("a dynamic symbol's name lies outside its string table");
    if (*name == '\0') continue;
    exports.push_back({name, kind_of(GELF_ST_TYPE(symbol.st_info)), symbol.st_size});
  }
  std::sort(exports.begin(), exports.end(),
            [](const ModuleExport& a, const ModuleExport& b) { return a.name < b.name; });
  return exports;
}

}  // namespace host
