#include "host/bundle/bundle_replay.hpp"

#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "host/bundle/bundle_reader.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/host_error.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/sha256.hpp"
#include "host/module_file/module_build_facts.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

std::string read_private(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw HostError(path + ": cannot read the bundle's copy");
  return std::move(text).str();
}

// "key text; key text" of a module's build facts, escaped (a bundle's are
// anyone's), or why there are none.
std::string facts_text(const std::string& module_path) {
  try {
    const auto facts = read_module_build_facts(module_path);
    if (!facts) return "no build facts";
    std::string text;
    for (const auto& [key, value] : facts->facts) {
      text += fmt::format("{}{} {}", text.empty() ? "" : "; ", printable_text(key), printable_text(value));
    }
    return text.empty() ? "no build facts" : text;
  } catch (const HostError& error) {
    return printable_text(error.what());
  }
}

}  // namespace

bool looks_like_bundle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 6> first{};
  in.read(first.data(), first.size());
  return in.gcount() > 0 && detect_compression(std::span<const char>(
                                first.data(), static_cast<std::size_t>(in.gcount()))) != Compression::none;
}

int run_bundle_replay(const BundleReplayRequest& request, std::FILE* out) {
  const PrivateFolder folder;
  const ReadBundle bundle = read_bundle(request.bundle, folder, request.cap);
  const BundleManifest& manifest = bundle.manifest;
  const std::string named = printable_text(request.bundle);

  // The lines, checked against what the bundle holds before anything runs.
  std::string lines;
  std::set<std::string> hyperparameter_digests;
  for (const std::string& digest : manifest.results) {
    std::string text = read_private(bundled_path(folder, "results", digest));
    if (!text.empty() && text.back() != '\n') text += '\n';
    lines += text;
  }
  std::istringstream each(lines);
  std::string line_text;
  for (std::uint64_t number = 1; std::getline(each, line_text); ++number) {
    if (line_text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string place = fmt::format("{}:{}", named, number);
    Json line;
    try {
      line = Json::parse(line_text);
    } catch (const Json::exception&) {
      throw HostError(place + ": not a JSON result line");
    }
    if (!line.is_object()) throw HostError(place + ": not a JSON result line");
    const auto module = line.find("module_sha256");
    if (module == line.end() || *module != manifest.module) {
      throw HostError(place + ": the line's module_sha256 is not the bundle's module " + manifest.module);
    }
    const auto file = line.find("file");
    if (file != line.end() && file->is_string() && manifest.files.count(file->get<std::string>()) == 0) {
      throw HostError(place + ": the bundle holds no copy of the line's file " +
                      printable_text(file->get<std::string>()));
    }
    const auto digest = line.find("hyperparameters_sha256");
    if (digest != line.end() && digest->is_string()) {
      const std::string text = digest->get<std::string>();
      if (std::find(manifest.hyperparameters.begin(), manifest.hyperparameters.end(), text) ==
          manifest.hyperparameters.end()) {
        throw HostError(place + ": the bundle holds no hyperparameter text of SHA-256 " + printable_text(text));
      }
      hyperparameter_digests.insert(text);
    }
  }

  ReplayRequest replay = request.replay;
  const std::string bundled_module = bundled_path(folder, "module", manifest.module);
  if (request.trust_bundled_module) {
    replay.module_path = bundled_module;
  } else {
    const std::string mine = sha256_file_hex(replay.module_path);
    if (mine != manifest.module && !replay.any_module) {
      throw HostError(fmt::format(
          "{}: the runs were made by module {} ({}); this module {} is {} ({}). Give --any-module to compare "
          "the runs all the same, or --trust-bundled-module to load the bundle's module (the sender's code)",
          named, manifest.module, facts_text(bundled_module), printable_text(replay.module_path), mine,
          facts_text(replay.module_path)));
    }
  }
  if (hyperparameter_digests.size() > 1) {
    throw HostError(named + ": the runs have more than one hyperparameter text; replay them one batch at a time");
  }
  if (!hyperparameter_digests.empty()) {
    replay.hyperparameters = read_private(bundled_path(folder, "hyperparameters", *hyperparameter_digests.begin()));
  }
  const std::string results = folder.file("results.jsonl");
  {
    std::ofstream file(results, std::ios::binary);
    file << lines;
    if (!file.flush()) throw HostError(results + ": cannot write the bundle's lines");
  }
  replay.results = results;
  replay.shown_results = request.bundle;
  replay.root = folder.path();
  replay.bundled_files.clear();
  for (const auto& [file, digest] : manifest.files) replay.bundled_files[file] = bundled_path(folder, "file", digest);
  return run_replay(replay, out);
}

}  // namespace host
