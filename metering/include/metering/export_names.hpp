// The names a module exports, as C++ constants derived from the shared list
// (metering_names.def): its functions, then its counters.  Code that needs
// one name spells it through listed_export, which refuses at compile time a
// name the list does not hold.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace metering {

inline constexpr std::string_view kFunctionExports[] = {
#define METERING_MODULE_FUNCTION(name) #name,
#include "metering/metering_names.def"
};

inline constexpr std::string_view kCounterExports[] = {
#define METERING_COUNTER(name, type, load_value) #name,
#include "metering/metering_names.def"
};

inline constexpr std::size_t kModuleExportCount = std::size(kFunctionExports) + std::size(kCounterExports);

// Every name a module exports: the functions, then the counters.
inline constexpr std::array<std::string_view, kModuleExportCount> kModuleExports = [] {
  std::array<std::string_view, kModuleExportCount> names{};
  std::size_t next = 0;
  for (const std::string_view name : kFunctionExports) names[next++] = name;
  for (const std::string_view name : kCounterExports) names[next++] = name;
  return names;
}();

constexpr bool is_module_export(std::string_view name) {
  for (const std::string_view listed : kModuleExports) {
    if (listed == name) return true;
  }
  return false;
}

// `name` itself, as a null-terminated string for dlsym; a name that is not
// one of the module's exports does not compile.
consteval const char* listed_export(const char* name) {
  if (!is_module_export(name)) throw "not an export of the shared name list";
  return name;
}

}  // namespace metering
