// What a bundle holds, as its manifest entry (bundle.json) lists it.  Every
// other entry is named "<kind>/<SHA-256 of its bytes>", the kind one of
// results, file, hyperparameters, module, build_facts:
//
//   {"bundle": "sat-host bundle 1",
//    "results": ["<sha256>", ...],          the result files, in order
//    "files": {"<a line's file>": "<sha256>", ...},
//    "hyperparameters": ["<sha256>", ...],
//    "module": "<sha256>", "build_facts": "<sha256>" | null}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

inline constexpr char kBundleFormat[] = "sat-host bundle 1";
inline constexpr char kManifestEntry[] = "bundle.json";

struct BundleManifest {
  std::vector<std::string> results;
  std::map<std::string, std::string> files;  // a line's `file` -> its digest
  std::vector<std::string> hyperparameters;
  std::string module;
  std::optional<std::string> build_facts;
};

nlohmann::ordered_json manifest_json(const BundleManifest& manifest);

// A HostError naming the field that is missing or of the wrong kind; every
// digest must be 64 lower-case hex digits.
BundleManifest parse_manifest(const std::string& text);

// "kind/digest", the name of an entry.
std::string entry_name(const std::string& kind, const std::string& digest);

bool is_sha256_hex(const std::string& text);

}  // namespace host
