// A loaded solver module: the shared object opened with dlopen and its seven
// exports, found by name.
#pragma once

#include <cstdint>
#include <string>

#include "brenmar/module_abi.h"
#include "host/model/host_error.hpp"

namespace host {

struct ModuleCounters {
  std::int64_t* fuel_remaining;
  std::uint64_t* runtime_signature;
  std::int64_t* curr_memory_usage;
  std::int64_t* total_memory_usage;
  std::int64_t* max_memory_usage;
};

class ModuleHandle {
 public:
  // Opens the module at `path`; a HostError names the file or the missing export.
  explicit ModuleHandle(const std::string& path);
  ~ModuleHandle();
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  const std::string& path() const { return path_; }
  EntryPointFn entry_point() const { return entry_point_; }
  HelpFn help() const { return help_; }
  const ModuleCounters& counters() const { return counters_; }
  // __runtime_signature as the module's data held it when loaded: the
  // module never resets it, so a process that calls the module again puts
  // it back to this value first (as a fresh process would see it).
  std::uint64_t signature_at_load() const { return signature_at_load_; }

 private:
  std::string path_;
  void* library_ = nullptr;
  EntryPointFn entry_point_ = nullptr;
  HelpFn help_ = nullptr;
  ModuleCounters counters_{};
  std::uint64_t signature_at_load_ = 0;
};

// The module built beside the running executable (../lib/brenmar.so), the
// default for the tool.
std::string default_module_path();

}  // namespace host
