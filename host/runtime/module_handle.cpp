#include "host/runtime/module_handle.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace host {
namespace {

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
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kExtraOpenFlags);
  if (library_ == nullptr) {
    const char* reason = dlerror();
    throw HostError("cannot load module " + path + ": " + (reason ? reason : "unknown error"));
  }
  try {
    entry_point_ = reinterpret_cast<EntryPointFn>(find_export(library_, path, "entry_point"));
    help_ = reinterpret_cast<HelpFn>(find_export(library_, path, "help"));
    counters_.fuel_remaining = static_cast<std::int64_t*>(find_export(library_, path, "__fuel_remaining"));
    counters_.runtime_signature = static_cast<std::uint64_t*>(find_export(library_, path, "__runtime_signature"));
    counters_.curr_memory_usage = static_cast<std::int64_t*>(find_export(library_, path, "__curr_memory_usage"));
    counters_.total_memory_usage = static_cast<std::int64_t*>(find_export(library_, path, "__total_memory_usage"));
    counters_.max_memory_usage = static_cast<std::int64_t*>(find_export(library_, path, "__max_memory_usage"));
  } catch (...) {
    dlclose(library_);
    throw;
  }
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
