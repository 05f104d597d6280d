#include "host/module_file/module_build_facts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/model/host_error.hpp"

namespace host {
namespace {

// A build writes well under a kilobyte; anything far larger is not a side file.
constexpr off_t kMaxSideFileBytes = 1 << 20;

std::string fact_text(const std::string& path, const std::string& key, const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "none";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  throw HostError("build facts " + path + ": the value of \"" + key + "\" is not a text, a whole number or null");
}

}  // namespace

std::string build_facts_path(const std::string& module_path) { return module_path + ".json"; }

std::optional<ModuleBuildFacts> read_module_build_facts(const std::string& module_path) {
  const std::string path = build_facts_path(module_path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw HostError("cannot read the build facts " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) throw HostError("the build facts " + path + " are not a regular file");
  if (status.st_size > kMaxSideFileBytes) {
    throw HostError("the build facts " + path + " are " + std::to_string(status.st_size) +
                    " bytes long, more than a build writes (at most " + std::to_string(kMaxSideFileBytes) + ")");
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw HostError("cannot read the build facts " + path);
  }

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw HostError("the build facts " + path + " are not valid JSON: " + error.what());
  }
  if (!document.is_object()) throw HostError("the build facts " + path + " are not a JSON object");
  ModuleBuildFacts facts{path, {}};
  for (const auto& [key, value] : document.items()) {
    if (value.is_object()) {
      for (const auto& [name, entry] : value.items()) {
        facts.facts.emplace_back(key + " " + name, fact_text(path, key + "." + name, entry));
      }
      continue;
    }
    facts.facts.emplace_back(key, fact_text(path, key, value));
  }
  return facts;
}

}  // namespace host
