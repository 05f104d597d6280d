#include "host/results/replay_agreement.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

std::string mismatch_text(const Json& mismatch) {
  if (mismatch.is_string()) return mismatch.get<std::string>();
  if (!mismatch.is_object()) throw HostError("a mismatch must be an object or a text, not " + mismatch.dump());
  const auto text = [&mismatch](const char* key) {
    const auto found = mismatch.find(key);
    if (found == mismatch.end()) return std::string("?");
    return found->is_string() ? found->get<std::string>() : found->dump();
  };
  const auto field = mismatch.find("field");
  if (field == mismatch.end() || !field->is_string()) {
    throw HostError("a mismatch must name its \"field\": " + mismatch.dump());
  }
  return field->get<std::string>() + ": certificate " + text("certificate") + ", this run " + text("this_run");
}

ReplayAgreement agreement(const Json& line) {
  if (!line.is_object()) throw HostError("an agreement line must be a JSON object");
  ReplayAgreement read;
  const auto index = line.find("index");
  if (index == line.end() || !index->is_number_unsigned()) {
    throw HostError("the key \"index\" must hold the run's index in the batch");
  }
  read.index = index->get<std::uint64_t>();
  const auto agrees = line.find("agrees");
  if (agrees == line.end() || !agrees->is_boolean()) throw HostError("the key \"agrees\" must hold true or false");
  read.agrees = agrees->get<bool>();
  const auto mismatches = line.find("mismatches");
  if (mismatches != line.end()) {
    if (!mismatches->is_array()) throw HostError("the key \"mismatches\" must hold an array");
    for (const Json& mismatch : *mismatches) read.mismatches.push_back(mismatch_text(mismatch));
  }
  if (const auto seed = line.find("seed"); seed != line.end() && seed->is_string()) {
    read.seed = seed->get<std::string>();
  }
  return read;
}

}  // namespace

std::vector<ReplayAgreement> read_replay_agreements(std::istream& in, const std::string& source) {
  std::vector<ReplayAgreement> agreements;
  std::string text;
  for (std::uint64_t number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string origin = fmt::format("{}:{}", source, number);
    try {
      const Json line = Json::parse(text);
      // A re-run replay --timeout stopped agrees with nothing: the run shows as not replayed.
      if (line.is_object() && line.contains("not_checked") && !line.contains("agrees")) continue;
      agreements.push_back(agreement(line));
      agreements.back().origin = origin;
    } catch (const Json::exception& error) {
      throw HostError(origin + ": not a JSON agreement line: " + error.what());
    } catch (const HostError& error) {
      throw HostError(origin + ": " + error.what());
    }
  }
  if (in.bad()) throw HostError(source + ": cannot read");
  return agreements;
}

}  // namespace host
