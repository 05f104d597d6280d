#include "host/batch/line_claims.hpp"

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "host/batch/batch_identity.hpp"
#include "host/batch/bench.hpp"
#include "host/batch/run_seed.hpp"
#include "host/certify/run_certificate.hpp"
#include "host/formats/solution_data.hpp"
#include "host/formats/solution_text.hpp"
#include "host/formats/track_text.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/host_error.hpp"
#include "host/model/printable_text.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string& field, const std::string& why) {
  throw HostError(fmt::format("field \"{}\": {}", field, why));
}

const Json* find(const Json& line, const char* key) {
  const auto found = line.find(key);
  return found == line.end() ? nullptr : &*found;
}

std::uint64_t unsigned_at(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr || !value->is_number_unsigned()) refuse(key, "expected an unsigned integer");
  return value->get<std::uint64_t>();
}

std::string string_at(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr || !value->is_string()) refuse(key, "expected a string");
  return value->get<std::string>();
}

// The name a run's seed is derived from: the track text, or the file's name
// in the batch (`file_name`; for older lines its base name) without its
// compression suffix.
std::string seed_name(const Json& line) {
  const Json* file_name = find(line, "file_name");
  if (file_name != nullptr && file_name->is_string()) {
    return std::string(name_without_compression_suffix(file_name->get<std::string>()));
  }
  const Json* file = find(line, "file");
  if (file != nullptr && file->is_string()) {
    return std::string(
        name_without_compression_suffix(std::filesystem::path(file->get<std::string>()).filename().string()));
  }
  return string_at(line, "track");
}

}  // namespace

void check_line_claims(const Json& line) {
  // Provenance, but read back by report, compare and the page; lines of
  // older tools lack it.
  if (const Json* isolate = find(line, "isolate");
      isolate != nullptr && !(isolate->is_string() && (*isolate == "run" || *isolate == "worker"))) {
    refuse("isolate", "expected \"run\" or \"worker\", not " + isolate->dump().substr(0, 80));
  }
  const Json* digest = find(line, "clauses_sha256");
  // A run the host could not make has no certificate; its line says why.
  if (digest == nullptr || digest->is_null()) return;
  SolutionData certificate;
  try {
    certificate = certificate_of_line(line);
  } catch (const SolutionDataFormatError& error) {
    throw HostError(error.what());
  }
  if (certificate.solutions) {
    for (std::size_t i = 0; i < certificate.solutions->size(); ++i) {
      if (solution_sha256((*certificate.solutions)[i]) != certificate.solution_sha256[i]) {
        refuse(fmt::format("solution_texts[{}]", i), "its digest is not solution_sha256[" + std::to_string(i) + "]");
      }
    }
  }
  const Json* solved = find(line, "solved");
  if (solved == nullptr || !solved->is_boolean()) refuse("solved", "expected true or false");
  if (solved->get<bool>() != certificate.satisfies) {
    refuse("solved", fmt::format("{} contradicts satisfies {}: a solved run's last recording satisfies every clause",
                                 solved->get<bool>(), certificate.satisfies));
  }
  const Json* invalid = find(line, "invalid_solutions");
  if (invalid != nullptr) {
    if (!invalid->is_array()) refuse("invalid_solutions", "expected an array");
    for (const Json& entry : *invalid) {
      const Json* which = entry.is_object() ? find(entry, "solution") : nullptr;
      if (which == nullptr || !which->is_number_unsigned() ||
          which->get<std::uint64_t>() >= certificate.solution_sha256.size()) {
        refuse("invalid_solutions", "names a recording the run did not make");
      }
      if (certificate.satisfies && which->get<std::uint64_t>() + 1 == certificate.solution_sha256.size()) {
        refuse("invalid_solutions", "names the last recording, which satisfies says satisfies every clause");
      }
    }
  }
}

bool has_plan_facts(const Json& line) {
  return line.contains("base_seed") || line.contains("seeds") || line.contains("instance");
}

void check_line_placement(const Json& line) {
  const auto base_seed = parse_seed_hex(string_at(line, "base_seed"));
  if (!base_seed) refuse("base_seed", "expected 64 hexadecimal digits");
  const std::uint64_t seeds = unsigned_at(line, "seeds");
  if (seeds == 0) refuse("seeds", "expected 1 or more");
  const std::uint64_t instance = unsigned_at(line, "instance");
  const std::uint64_t run = unsigned_at(line, "run");
  const std::uint64_t index = unsigned_at(line, "index");
  if (run >= seeds) refuse("run", fmt::format("{} is not below seeds {}", run, seeds));
  if (instance > (UINT64_MAX - run) / seeds || instance * seeds + run != index) {
    refuse("index", fmt::format("{} is not instance {} * seeds {} + run {}", index, instance, seeds, run));
  }
  const bool file = line.contains("file") && line["file"].is_string();
  if (file && run == 0) return;  // run 0 of a file may use the file's own seed
  const std::string name = seed_name(line);
  const std::string expected = format_seed_hex(derive_run_seed(*base_seed, name, run));
  if (string_at(line, "seed") != expected) {
    refuse("seed", fmt::format("run {} of {} {} has seed {} by the plan's rule", run, file ? "file" : "track",
                               printable_text(name), expected));
  }
}

void check_plan_agreement(const std::vector<Json>& lines, const std::vector<std::string>& origins) {
  std::map<std::string, std::pair<std::string, std::size_t>> facts_of_batch;  // batch_id -> facts, first line
  std::map<std::pair<std::string, std::uint64_t>, std::pair<std::string, std::size_t>> name_of_instance;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    if (!has_plan_facts(line)) continue;
    const std::string batch = line.value("batch_id", std::string());
    const std::string facts = Json::array({line["base_seed"], line["seeds"]}).dump();
    const auto [known, added] = facts_of_batch.try_emplace(batch, facts, i);
    if (!added && known->second.first != facts) {
      throw HostError(
          fmt::format("{}: fields \"base_seed\" and \"seeds\" are not those of {}, a line of the same batch",
                      origins[i], origins[known->second.second]));
    }
    const std::string name = Json::array({line.value("track", Json()), line.value("file", Json())}).dump();
    const auto [same, fresh] = name_of_instance.try_emplace({batch, line["instance"].get<std::uint64_t>()}, name, i);
    if (!fresh && same->second.first != name) {
      throw HostError(fmt::format("{}: field \"instance\" {} names another track or file than {}", origins[i],
                                  line["instance"].dump(), origins[same->second.second]));
    }
  }
}

std::optional<std::string> recomputed_batch_id(const std::vector<Json>& lines,
                                               const std::optional<std::string>& hyperparameters) {
  if (lines.empty()) return std::nullopt;
  const Json& first = lines.front();
  BenchRequest request;
  std::map<std::uint64_t, std::string> tracks;  // by instance
  for (const Json& line : lines) {
    // A replay's lines keep the batch's identity but hold their re-runs' own
    // time limit: they stand for the batch without making it up.
    if (line.contains("replayed_line")) return std::nullopt;
    if (!has_plan_facts(line) || !line.contains("generated_track") || !line["generated_track"].is_string()) {
      return std::nullopt;
    }
    tracks.emplace(line["instance"].get<std::uint64_t>(), line["generated_track"].get<std::string>());
  }
  try {
    for (std::uint64_t instance = 0; instance < tracks.size(); ++instance) {
      const auto found = tracks.find(instance);
      if (found == tracks.end()) return std::nullopt;
      request.tracks.push_back(parse_track_text(found->second));
    }
    request.seeds = first.at("seeds").get<std::uint64_t>();
    request.base_seed = *parse_seed_hex(first.at("base_seed").get<std::string>());
    request.call.fuel_budget = first.at("fuel_budget").get<std::int64_t>();
    const Json& digest = first.at("hyperparameters_sha256");
    if (!digest.is_null()) {
      if (!hyperparameters || sha256_hex(*hyperparameters) != digest.get<std::string>()) return std::nullopt;
      request.call.hyperparameters = hyperparameters;
    }
    const Json& memory = first.at("memory_limit");
    request.memory_limit = memory.is_null() ? std::nullopt : std::optional(memory.get<std::uint64_t>());
    request.unwind_on_alloc_failure = first.at("on_alloc_failure") == "unwind";
    const Json& limit = first.at("time_limit_seconds");
    if (!limit.is_null()) request.call.time_limit_seconds = limit.get<double>();
    return compute_batch_id(request, first.at("module_sha256").get<std::string>(), {},
                            first.at("batch_runs").get<std::uint64_t>());
  } catch (const Json::exception&) {
    return std::nullopt;  // a line the other checks name
  } catch (const HostError&) {
    return std::nullopt;
  }
}

std::string missing_plan_facts_note(std::size_t count) {
  return fmt::format(
      "note: {} line(s) carry no plan facts (base_seed, seeds, instance; written by an older tool): their index and "
      "seed could not be checked against the plan",
      count);
}

}  // namespace host
