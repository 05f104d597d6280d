#include "host/results/machine_text.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace host {
namespace {

std::string shown(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::string string_key(const nlohmann::ordered_json& line, const char* key) {
  const auto found = line.find(key);
  return found != line.end() && found->is_string() ? shown(found->get<std::string>()) : std::string();
}

}  // namespace

std::string machine_text(const nlohmann::ordered_json& line) {
  if (!line.is_object()) return "";
  std::vector<std::string> parts;
  if (std::string model = string_key(line, "cpu_model"); !model.empty()) parts.push_back(std::move(model));
  if (std::string kernel = string_key(line, "kernel_release"); !kernel.empty()) parts.push_back("kernel " + kernel);
  if (const auto memory = line.find("memory_total_bytes"); memory != line.end() && memory->is_number_unsigned()) {
    parts.push_back(fmt::format("{} bytes of memory", memory->get<std::uint64_t>()));
  }
  const std::string host = string_key(line, "host");
  if (parts.empty()) return host;
  return (host.empty() ? "" : host + ": ") + fmt::format("{}", fmt::join(parts, ", "));
}

std::string machine_header(const std::vector<std::string>& machines_of_runs) {
  std::vector<std::pair<std::string, std::size_t>> machines;
  for (const std::string& machine : machines_of_runs) {
    if (machine.empty()) continue;
    const auto seen = std::find_if(machines.begin(), machines.end(), [&](const auto& m) { return m.first == machine; });
    if (seen == machines.end()) {
      machines.emplace_back(machine, 1);
    } else {
      ++seen->second;
    }
  }
  if (machines.size() == 1) return "machine: " + machines.front().first + "\n";
  std::string text;
  for (const auto& [machine, runs] : machines) text += fmt::format("machine: {} ({} runs)\n", machine, runs);
  return text;
}

}  // namespace host
