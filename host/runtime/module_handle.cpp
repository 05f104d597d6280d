#include "host/runtime/module_handle.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "host/model/elf_header.hpp"
#include "metering/export_names.hpp"

namespace host {
namespace {

// The field of ModuleCounters that holds each counter of the shared list.
template <class T>
struct CounterField {
  std::string_view name;
  T* ModuleCounters::*field;
};
constexpr CounterField<std::int64_t> kSignedCounterFields[] = {
    {"__fuel_remaining", &ModuleCounters::fuel_remaining},
    {"__curr_memory_usage", &ModuleCounters::curr_memory_usage},
    {"__total_memory_usage", &ModuleCounters::total_memory_usage},
    {"__max_memory_usage", &ModuleCounters::max_memory_usage},
};
constexpr CounterField<std::uint64_t> kUnsignedCounterFields[] = {
    {"__runtime_signature", &ModuleCounters::runtime_signature},
};

constexpr auto counter_fields(const std::int64_t*) { return std::span(kSignedCounterFields); }
constexpr auto counter_fields(const std::uint64_t*) { return std::span(kUnsignedCounterFields); }

template <class T>
constexpr T* ModuleCounters::*counter_field(std::string_view name) {
  for (const auto& entry : counter_fields(static_cast<const T*>(nullptr))) {
    if (entry.name == name) return entry.field;
  }
  return nullptr;
}

// Every counter of the list has its field, of the list's type, and no field
// names a counter the list lacks.
#define METERING_COUNTER(name, type, load_value) \
  static_assert(counter_field<type>(#name) != nullptr, "ModuleCounters has no " #name " field of its type");
#include "metering/metering_names.def"
static_assert(std::size(kSignedCounterFields) + std::size(kUnsignedCounterFields) ==
                  std::size(metering::kCounterExports),
              "ModuleCounters holds a counter the shared list does not name");

void* find_export(void* library, const std::string& path, const char* name) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    throw HostError("module " + path + " does not export '" + name + "'");
  }
  return symbol;
}

}  // namespace

// Under a sanitizer a module stays mapped once loaded: leak and error reports
// made at exit must still find the module's code to name its frames, and the
// module's statically linked C++ runtime allocates its exception-handling
// pool at load and never frees it, which would otherwise show as one leak per
// load.  Loading the same path again then returns the mapped module.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENMAR_KEEP_MODULES_MAPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENMAR_KEEP_MODULES_MAPPED 1
#endif
#endif
#ifdef BRENMAR_KEEP_MODULES_MAPPED
constexpr int kExtraOpenFlags = RTLD_NODELETE;
#else
constexpr int kExtraOpenFlags = 0;
#endif

ModuleHandle::ModuleHandle(const std::string& path) : path_(path) {
  // The header first: for a module built for another machine dlopen says only
  // that it cannot open the file, and a truncated or foreign file is refused
  // before the loader maps any of it.  A file that is not there is left to
  // dlopen, whose message names what it tried.
  std::error_code missing;
  if (std::filesystem::exists(path, missing)) {
    ElfHeader header{};
    try {
      header = read_elf_header(path);
    } catch (const HostError& error) {
      throw HostError("cannot load module " + path + ": " + error.what());
    }
    if (header.machine != native_elf_machine()) {
      throw HostError("cannot load module " + path + ": it is built for " + elf_machine_name(header.machine) +
                      ", and this program runs on " + elf_machine_name(native_elf_machine()) +
                      ": it loads only modules built for " + elf_machine_name(native_elf_machine()));
    }
  }
  // A name without a slash is a file here, as on every other command line:
  // dlopen would search the library path for it instead.
  const std::string opened = path.find('/') == std::string::npos ? "./" + path : path;
  library_ = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL | kExtraOpenFlags);
  if (library_ == nullptr) {
    const char* reason = dlerror();
    // dlerror names the file it tried.
    throw HostError("cannot load module " + path + ": " + (reason ? reason : "unknown error"));
  }
  try {
    entry_point_ = reinterpret_cast<EntryPointFn>(find_export(library_, path, metering::listed_export("entry_point")));
    help_ = reinterpret_cast<HelpFn>(find_export(library_, path, metering::listed_export("help")));
#define METERING_COUNTER(name, type, load_value) \
  counters_.*counter_field<type>(#name) = static_cast<type*>(find_export(library_, path, #name));
#include "metering/metering_names.def"
  } catch (...) {
    dlclose(library_);
    throw;
  }
  signature_at_load_ = *counters_.runtime_signature;
}

ModuleHandle::~ModuleHandle() {
  if (library_ != nullptr) dlclose(library_);
}

std::string default_module_path() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "build/lib/" BRENMAR_MODULE_FILE_NAME;
  return (executable.parent_path().parent_path() / "lib" / BRENMAR_MODULE_FILE_NAME).string();
}

}  // namespace host
