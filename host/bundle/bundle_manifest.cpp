#include "host/bundle/bundle_manifest.hpp"

#include <algorithm>

#include "host/model/host_error.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

std::string digest_field(const Json& value, const std::string& field) {
  if (!value.is_string() || !is_sha256_hex(value.get<std::string>())) {
    throw HostError("the bundle's manifest: \"" + field + "\" is not a SHA-256 in hex");
  }
  return value.get<std::string>();
}

std::vector<std::string> digest_list(const Json& manifest, const std::string& field) {
  const auto found = manifest.find(field);
  if (found == manifest.end() || !found->is_array()) {
    throw HostError("the bundle's manifest: \"" + field + "\" is not a list");
  }
  std::vector<std::string> digests;
  for (const Json& value : *found) digests.push_back(digest_field(value, field));
  return digests;
}

}  // namespace

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string entry_name(const std::string& kind, const std::string& digest) { return kind + "/" + digest; }

Json manifest_json(const BundleManifest& manifest) {
  Json files = Json::object();
  for (const auto& [file, digest] : manifest.files) files[file] = digest;
  return Json{{"bundle", kBundleFormat},
              {"results", manifest.results},
              {"files", files},
              {"hyperparameters", manifest.hyperparameters},
              {"module", manifest.module},
              {"build_facts", manifest.build_facts ? Json(*manifest.build_facts) : Json(nullptr)}};
}

BundleManifest parse_manifest(const std::string& text) {
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const Json::exception&) {
    throw HostError("the bundle's manifest is not JSON (its bytes are not shown)");
  }
  if (!manifest.is_object() || manifest.value("bundle", Json()) != kBundleFormat) {
    throw HostError(std::string("the bundle's manifest does not say \"") + kBundleFormat + "\"");
  }
  BundleManifest parsed;
  parsed.results = digest_list(manifest, "results");
  if (parsed.results.empty()) throw HostError("the bundle holds no result file");
  parsed.hyperparameters = digest_list(manifest, "hyperparameters");
  const auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_object())
    throw HostError("the bundle's manifest: \"files\" is not an object");
  for (const auto& [file, digest] : files->items()) parsed.files[file] = digest_field(digest, "files");
  parsed.module = digest_field(manifest.value("module", Json()), "module");
  const Json facts = manifest.value("build_facts", Json());
  if (!facts.is_null()) parsed.build_facts = digest_field(facts, "build_facts");
  return parsed;
}

}  // namespace host
