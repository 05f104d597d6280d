#include "host/batch/batch_identity.hpp"

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/formats/track_text.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"

namespace host {

std::string batch_identity_text(const BenchRequest& request, const std::string& module_sha256,
                                const std::vector<BatchFile>& files, std::uint64_t batch_runs) {
  using Json = nlohmann::ordered_json;
  Json identity;
  identity["module_sha256"] = module_sha256;
  if (!request.tracks.empty()) {
    Json tracks = Json::array();
    for (const Track& track : request.tracks) tracks.push_back(format_track_text(track));
    identity["tracks"] = std::move(tracks);
  } else {
    // By name (the seeds derive from it) and content, not by path: the same
    // files in another folder, or mounted elsewhere on another machine, are
    // the same batch.
    identity["file_kind"] = request.cnf_sources.empty() ? "challenge" : "dimacs";
    Json listed = Json::array();
    for (const BatchFile& file : files) {
      std::string digest;
      try {
        digest = sha256_file_hex(file.path);
      } catch (const std::runtime_error&) {
        // Its runs get failure lines saying why; the batch is still one batch.
        digest = "unreadable";
      }
      listed.push_back({{"name", file.name}, {"sha256", digest}});
    }
    identity["files"] = std::move(listed);
  }
  identity["seeds"] = request.seeds;
  identity["base_seed"] = format_seed_hex(request.base_seed);
  identity["batch_runs"] = batch_runs;
  identity["fuel_budget"] = request.call.fuel_budget;
  identity["hyperparameters"] = request.call.hyperparameters ? Json(*request.call.hyperparameters) : Json(nullptr);
  identity["memory_limit"] = request.memory_limit ? Json(*request.memory_limit) : Json(nullptr);
  identity["on_alloc_failure"] = request.unwind_on_alloc_failure ? "unwind" : "exit";
  identity["time_limit_seconds"] =
      request.call.time_limit_seconds ? Json(*request.call.time_limit_seconds) : Json(nullptr);
  // The later limits enter only when set, so that a batch without them keeps
  // the identity it had before they existed.
  if (request.call.cpu_limit_seconds) identity["cpu_limit_seconds"] = *request.call.cpu_limit_seconds;
  if (request.call.rss_limit_bytes) identity["rss_limit_bytes"] = *request.call.rss_limit_bytes;
  if (request.call.limit_scope != LimitScope::call)
    identity["limit_scope"] = limit_scope_name(request.call.limit_scope);
  return identity.dump();
}

std::string compute_batch_id(const BenchRequest& request, const std::string& module_sha256,
                             const std::vector<BatchFile>& files, std::uint64_t batch_runs) {
  return sha256_hex(batch_identity_text(request, module_sha256, files, batch_runs));
}

}  // namespace host
