#include "tests/layering/include_rules.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>

namespace layering {
namespace {

// Folders of product code, longest first so "host/model" wins over "host".
// An include of "tests/..." or "fuzz/..." names test code, which no layer may
// include.
constexpr std::array<std::string_view, 22> kLayers = {
    "host/module_file",
    "host/generator",
    "host/run_report",
    "host/runtime",
    "host/results",
    "host/formats",
    "host/dimacs",
    "host/model",
    "host/certify",
    "host/bundle",
    "host/batch",
    "host/cli",
    "algorithms",
    "challenges",
    "support",
    "random_streams",
    "metering",
    "module",
    "include",
    "tests",
    "fuzz",
    "bench",
};

// What each layer may include besides itself.  "abi" is the C header,
// "names" the shared name list.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& rules() {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table = {
      {"include", {}},
      {"support", {"abi"}},
      {"random_streams", {"abi", "support"}},
      {"challenges", {"abi", "support", "random_streams"}},
      {"algorithms", {"abi", "support", "random_streams", "challenges"}},
      {"module", {"abi", "names", "support", "random_streams", "challenges", "algorithms"}},
      {"metering", {"abi", "names"}},
      {"host/model", {"abi"}},
      {"host/dimacs", {"abi", "host/model"}},
      {"host/formats", {"abi", "host/model"}},
      {"host/run_report", {"abi", "host/model"}},
      {"host/module_file", {"abi", "host/model"}},
      {"host/runtime", {"abi", "names", "host/model"}},
      {"host/generator", {"abi", "host/model", "challenges", "support/fault"}},
      {"host/certify",
       {"abi", "host/model", "host/runtime", "host/dimacs", "host/formats", "host/run_report", "host/generator"}},
      {"host/results", {"abi", "host/model", "host/formats"}},
      {"host/batch",
       {"abi", "names", "host/model", "host/runtime", "host/dimacs", "host/formats", "host/run_report",
        "host/generator", "host/certify", "host/results"}},
      {"host/bundle",
       {"abi", "names", "host/model", "host/runtime", "host/dimacs", "host/formats", "host/run_report",
        "host/generator", "host/certify", "host/results", "host/batch", "host/module_file"}},
      {"host/cli",
       {"abi", "names", "host/model", "host/runtime", "host/dimacs", "host/formats", "host/run_report",
        "host/generator", "host/certify", "host/results", "host/batch", "host/module_file", "host/bundle"}},
  };
  return table;
}

bool starts_with_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// The header of an #include line, or nothing.
std::optional<std::string> included_header(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
  const char close = line[at] == '"' ? '"' : '>';
  const std::size_t end = line.find(close, at + 1);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(at + 1, end - at - 1);
}

// "host/<folder>" of a path below host/.
std::string host_folder(std::string_view path) {
  const std::size_t end = path.find('/', 5);
  return std::string(path.substr(0, end));
}

}  // namespace

std::optional<std::string> layer_of_source(std::string_view path) {
  for (const std::string_view layer : kLayers) {
    if (starts_with_folder(path, layer)) {
      if (rules().count(layer) == 0) return std::nullopt;  // tests, tools: not checked
      return std::string(layer);
    }
  }
  // A host folder without a rule of its own (a new library) is held to the
  // host's rule: the module only through the C header, the name list and
  // host/generator.
  if (starts_with_folder(path, "host") && path.find('/', 5) != std::string_view::npos) return host_folder(path);
  return std::nullopt;
}

std::optional<std::string> layer_of_include(std::string_view header) {
  if (header.find('/') == std::string_view::npos) return std::nullopt;  // beside the including file
  if (header == "brenmar/module_abi.h") return "abi";
  if (header == "metering/metering_names.def" || header == "metering/export_names.hpp") return "names";
  if (header == "support/fault.hpp") return "support/fault";
  for (const std::string_view layer : kLayers) {
    if (starts_with_folder(header, layer)) return std::string(layer);
  }
  if (starts_with_folder(header, "host")) return host_folder(header);
  return std::nullopt;  // a system or third-party header
}

bool allowed(std::string_view from, std::string_view to) {
  // Every layer that may include support may include its faults; alone, the
  // faults are the generator's exception for the host.
  const std::string_view target = to == "support/fault" ? std::string_view("support") : to;
  if (from == target) return true;
  const auto rule = rules().find(from);
  if (rule != rules().end() && (rule->second.count(target) > 0 || rule->second.count(to) > 0)) return true;
  const bool host_target = starts_with_folder(target, "host");
  // The tool may use every host library, those without a rule too.
  if (from == "host/cli") return host_target;
  // A host library without a rule: the C header, the name list and any host
  // library but the tool.
  if (rule == rules().end() && starts_with_folder(from, "host")) {
    return target == "abi" || target == "names" || (host_target && target != "host/cli");
  }
  return false;
}

std::string Violation::describe() const {
  return file + ":" + std::to_string(line) + ": includes \"" + header + "\" against the dependency direction";
}

std::vector<Violation> check_tree(const std::filesystem::path& root) {
  std::vector<Violation> found;
  for (const char* top :
       {"include", "support", "random_streams", "challenges", "algorithms", "metering", "module", "host"}) {
    const std::filesystem::path folder = root / top;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".hpp" && extension != ".h" && extension != ".def") continue;
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      const auto from = layer_of_source(relative);
      if (!from) continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int number = 1; std::getline(in, text); ++number) {
        const auto header = included_header(text);
        if (!header) continue;
        const auto to = layer_of_include(*header);
        if (to && !allowed(*from, *to)) found.push_back(Violation{relative, number, *header});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return found;
}

}  // namespace layering
