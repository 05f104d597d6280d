#include "host/results/run_facts.hpp"

#include "host/results/machine_text.hpp"

#include <map>

#include <fmt/format.h>

#include "host/formats/track_text.hpp"
#include "host/model/host_error.hpp"
#include "host/results/shard.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

const Json& member(const Json& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end()) throw HostError(std::string("the key \"") + key + "\" is missing");
  return *found;
}

// A value as a message shows it: at most 80 characters of its JSON text.
std::string shown(const Json& value) {
  constexpr std::size_t kShown = 80;
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= kShown) return text;
  return fmt::format("{}... ({} characters)", text.substr(0, kShown), text.size());
}

[[noreturn]] void wrong_kind(const char* key, const char* expected, const Json& value) {
  throw HostError(std::string("the key \"") + key + "\" holds " + shown(value) + ", expected " + expected);
}

std::optional<std::int64_t> optional_integer(const Json& line, const char* key) {
  const Json& value = member(line, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_integer()) wrong_kind(key, "an integer or null", value);
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    wrong_kind(key, "a signed 64-bit integer", value);
  }
  return value.get<std::int64_t>();
}

std::uint64_t unsigned_integer(const Json& line, const char* key) {
  const Json& value = member(line, key);
  if (!value.is_number_unsigned()) wrong_kind(key, "an unsigned integer", value);
  return value.get<std::uint64_t>();
}

}  // namespace

const std::vector<const char*>& run_facts_keys() {
  static const std::vector<const char*> keys = {"index",
                                                "run",
                                                "track",
                                                "file",
                                                "file_name",
                                                "file_origin",
                                                "seed",
                                                "num_variables",
                                                "num_clauses",
                                                "outcome",
                                                "solved",
                                                "seconds",
                                                "fuel_used",
                                                "fuel_budget",
                                                "max_memory_usage",
                                                "batch_id",
                                                "batch_runs",
                                                "shard",
                                                "user_seconds",
                                                "system_seconds",
                                                "max_rss_bytes",
                                                "limit",
                                                "host",
                                                "cpu_model",
                                                "kernel_release",
                                                "memory_total_bytes",
                                                "agrees",
                                                "mismatches"};
  return keys;
}

Json line_cut_to(const Json& line, const std::vector<const char*>& keys) {
  Json cut = Json::object();
  for (const char* key : keys) {
    if (const auto found = line.find(key); found != line.end()) cut[key] = *found;
  }
  return cut;
}

RunFacts run_facts(const Json& line) {
  if (!line.is_object()) throw HostError("a result line must be a JSON object");
  RunFacts facts;
  if (const auto file = line.find("file"); file != line.end() && file->is_string())
    facts.file = file->get<std::string>();
  for (const auto& [key, value] : {std::pair{"file_name", &facts.file_name}, {"file_origin", &facts.file_origin}}) {
    const auto found = line.find(key);
    if (found == line.end() || found->is_null()) continue;
    if (!found->is_string() || found->get<std::string>().empty()) wrong_kind(key, "a name or null", *found);
    *value = found->get<std::string>();
  }
  const Json& track = member(line, "track");
  if (track.is_null() && facts.file) {
    // A file's run that names no track goes by the file's size.
    const auto size = [&line](const char* key) {
      const auto found = line.find(key);
      return found != line.end() && found->is_number_unsigned() ? std::to_string(found->get<std::uint64_t>())
                                                                : std::string("?");
    };
    facts.track = "num_variables=" + size("num_variables") + ",num_clauses=" + size("num_clauses");
  } else if (!track.is_string()) {
    wrong_kind("track", facts.file ? "a string, or null for a file" : "a string", track);
  } else {
    facts.track = track.get<std::string>();
  }
  // A file's size is no track (and the try would cost an exception a line).
  const bool named_by_size = track.is_null() && facts.file;
  if (!named_by_size) {
    try {
      facts.shape = parse_track_text(facts.track);
    } catch (const TrackTextError&) {
      facts.shape.reset();  // a track the generator cannot name still gets its own row
    }
  }
  const Json& outcome = member(line, "outcome");
  if (!outcome.is_string()) wrong_kind("outcome", "a string", outcome);
  facts.outcome = outcome.get<std::string>();
  if (facts.outcome != "completed" && facts.outcome != "out_of_fuel" && facts.outcome != "allocation_failure" &&
      facts.outcome != "crashed" && facts.outcome != "timed_out") {
    wrong_kind("outcome", "completed, out_of_fuel, allocation_failure, crashed or timed_out", outcome);
  }
  const Json& solved = member(line, "solved");
  if (!solved.is_boolean()) wrong_kind("solved", "true or false", solved);
  facts.solved = solved.get<bool>();
  const Json& seconds = member(line, "seconds");
  if (!seconds.is_number()) wrong_kind("seconds", "a number", seconds);
  facts.seconds = seconds.get<double>();
  facts.fuel_used = optional_integer(line, "fuel_used");
  if (facts.outcome == "out_of_fuel") {
    // The summary shows such a run's fuel as at least its budget.
    facts.fuel_used = optional_integer(line, "fuel_budget");
    if (facts.fuel_used && *facts.fuel_used < 0)
      wrong_kind("fuel_budget", "a budget of 0 or more", line["fuel_budget"]);
  }
  facts.peak_memory = optional_integer(line, "max_memory_usage");
  const Json& batch_id = member(line, "batch_id");
  if (!batch_id.is_string()) wrong_kind("batch_id", "a string", batch_id);
  facts.batch_id = batch_id.get<std::string>();
  facts.batch_runs = unsigned_integer(line, "batch_runs");
  facts.index = unsigned_integer(line, "index");
  if (facts.index >= facts.batch_runs) wrong_kind("index", "a number below batch_runs", member(line, "index"));
  if (const auto shard = line.find("shard"); shard != line.end() && shard->is_string()) {
    try {
      facts.shard_count = parse_shard(shard->get<std::string>()).count;
    } catch (const HostError&) {
      wrong_kind("shard", "K/N", *shard);
    }
  }
  // The process figures; lines of older tools lack them.
  const auto optional_number = [&line](const char* key) -> std::optional<double> {
    const auto found = line.find(key);
    if (found == line.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) wrong_kind(key, "a number or null", *found);
    return found->get<double>();
  };
  const auto user = optional_number("user_seconds");
  const auto system = optional_number("system_seconds");
  if (user && system) facts.cpu_seconds = *user + *system;
  if (line.contains("max_rss_bytes") && !line["max_rss_bytes"].is_null()) {
    facts.max_rss_bytes = optional_integer(line, "max_rss_bytes");
  }
  // Which limit ended a timed_out run; lines of older tools lack it.
  if (const auto limit = line.find("limit"); limit != line.end() && !limit->is_null()) {
    if (!limit->is_string() || (*limit != "wall" && *limit != "cpu" && *limit != "rss")) {
      wrong_kind("limit", "wall, cpu, rss or null", *limit);
    }
    facts.limit = limit->get<std::string>();
  }
  facts.machine = machine_text(line);
  Json identity = Json::array();
  for (const char* key : {"index", "run", "track", "file", "seed"}) {
    const auto found = line.find(key);
    identity.push_back(found == line.end() ? Json(nullptr) : *found);
  }
  facts.identity = identity.dump();
  if (const auto agrees = line.find("agrees"); agrees != line.end()) {
    if (!agrees->is_boolean()) wrong_kind("agrees", "true or false", *agrees);
    facts.agrees = agrees->get<bool>();
    const Json& mismatches = member(line, "mismatches");
    if (!mismatches.is_array()) wrong_kind("mismatches", "an array", mismatches);
    for (const Json& mismatch : mismatches) {
      if (!mismatch.is_object() || !mismatch.value("field", Json()).is_string() ||
          !mismatch.value("certificate", Json()).is_string() || !mismatch.value("this_run", Json()).is_string()) {
        wrong_kind("mismatches", "objects of the strings field, certificate and this_run", mismatch);
      }
      facts.disagreements.push_back(mismatch["field"].get<std::string>() + ": certificate " +
                                    mismatch["certificate"].get<std::string>() + ", this run " +
                                    mismatch["this_run"].get<std::string>());
    }
  }
  return facts;
}

std::vector<RunFacts> read_result_lines(std::istream& in, const std::string& source, std::vector<Json>* lines) {
  std::vector<RunFacts> facts;
  std::string text;
  for (std::uint64_t number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      Json line = Json::parse(text);
      facts.push_back(run_facts(line));
      facts.back().origin = fmt::format("{}:{}", source, number);
      if (lines != nullptr) lines->push_back(std::move(line));
    } catch (const Json::exception& error) {
      throw HostError(fmt::format("{}:{}: not a JSON result line: {}", source, number, error.what()));
    } catch (const HostError& error) {
      throw HostError(fmt::format("{}:{}: {}", source, number, error.what()));
    }
  }
  if (in.bad()) throw HostError(source + ": cannot read");
  return facts;
}

void check_distinct_runs(const std::vector<RunFacts>& runs) {
  std::map<std::string, const RunFacts*> seen;
  for (const RunFacts& run : runs) {
    const auto [found, added] = seen.emplace(run.identity, &run);
    if (!added) {
      throw HostError(run.origin + ": the same run as " + found->second->origin + " (" + run.identity +
                      "); is a result file given twice?");
    }
  }
}

}  // namespace host
