#include "host/cli/provenance.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "host/cli/machine_facts.hpp"
#include "host/cli/tool_version.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/sha256.hpp"
#include "host/results/run_command.hpp"

namespace cli {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> all;
  return all;
}

std::time_t& started() {
  // The initializer runs on the first call alone; remember_invocation then overwrites it, so later
  // calls give the stored start and not the current time.
  static std::time_t at = std::time(nullptr);
  return at;
}

std::string utc_text(std::time_t at) {
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string host_name() {
  char name[256] = {};
  // One zeroed byte is held back, so the name stays null-terminated even when it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace

void remember_invocation(int argc, char** argv) {
  arguments().assign(argv, argv + argc);
  started() = std::time(nullptr);
}

std::string shell_quoted(const std::string& argument) { return host::shell_quoted(argument); }

std::string module_digest(const std::string& module_path) {
  try {
    return host::sha256_file_hex(module_path);
  } catch (const std::runtime_error& error) {
    throw UsageError(std::string("sat-host: ") + error.what());
  }
}

nlohmann::ordered_json provenance_keys_with_digest(const std::string& module_sha256) {
  nlohmann::ordered_json keys;
  keys["tool_version"] = tool_version();
  keys["module_sha256"] = module_sha256;
  const nlohmann::ordered_json rest = provenance_keys();
  for (const auto& [key, value] : rest.items()) {
    // tool_version was already placed ahead of the digest; ordered_json keeps insertion order.
    if (key != "tool_version") keys[key] = value;
  }
  return keys;
}

nlohmann::ordered_json provenance_keys(const std::string& module_path) {
  return provenance_keys_with_digest(module_digest(module_path));
}

nlohmann::ordered_json provenance_keys() {
  nlohmann::ordered_json keys;
  keys["tool_version"] = tool_version();
  keys["host"] = host_name();
  for (const auto& [key, value] : machine_keys().items()) keys[key] = value;
  keys["started_at"] = utc_text(started());
  std::string line;
  for (const std::string& argument : arguments()) line += (line.empty() ? "" : " ") + shell_quoted(argument);
  keys["command_line"] = line;
  return keys;
}

}  // namespace cli
