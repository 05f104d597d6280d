#include "host/cli/machine_facts.hpp"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <optional>
#include <string>

namespace cli {
namespace {

std::optional<std::string> cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // The first processor's; a machine of mixed cores names its first.
  for (int read = 0; read < 64 && std::getline(in, line); ++read) {
    if (!line.starts_with("model name")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start == std::string::npos) return std::nullopt;
    return line.substr(start);
  }
  return std::nullopt;
}

nlohmann::ordered_json read_machine_keys() {
  nlohmann::ordered_json keys;
  const auto model = cpu_model();
  keys["cpu_model"] = model ? nlohmann::ordered_json(*model) : nlohmann::ordered_json(nullptr);
  utsname names{};
  keys["kernel_release"] =
      ::uname(&names) == 0 ? nlohmann::ordered_json(std::string(names.release)) : nlohmann::ordered_json(nullptr);
  struct sysinfo info {};
  keys["memory_total_bytes"] = ::sysinfo(&info) == 0
                                   ? nlohmann::ordered_json(static_cast<std::uint64_t>(info.totalram) * info.mem_unit)
                                   : nlohmann::ordered_json(nullptr);
  return keys;
}

}  // namespace

const nlohmann::ordered_json& machine_keys() {
  static const nlohmann::ordered_json keys = read_machine_keys();
  return keys;
}

}  // namespace cli
