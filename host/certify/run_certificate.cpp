#include "host/certify/run_certificate.hpp"

#include "host/formats/solution_text.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// An empty recording passes, as it holds no byte above 1.
bool is_assignment_bytes(const std::vector<std::uint8_t>& recording) {
  for (const std::uint8_t value : recording) {
    if (value > 1) return false;
  }
  return true;
}

}  // namespace

CertificateInputs certificate_inputs(const std::string& module_path, const CallOptions& call,
                                     std::optional<std::uint64_t> memory_limit, bool unwind_on_alloc_failure,
                                     bool allow_invalid_literals, const std::string& tool_version) {
  CertificateInputs inputs;
  // Only the digest is kept, so repeating the run needs the text from elsewhere; without a text
  // the digest stays unset and is written as null.
  if (call.hyperparameters) inputs.hyperparameters_sha256 = sha256_hex(*call.hyperparameters);
  inputs.memory_limit = memory_limit;
  inputs.unwind_on_alloc_failure = unwind_on_alloc_failure;
  inputs.allow_invalid_literals = allow_invalid_literals;
  inputs.callback_errors = call.callback_returns_errors;
  inputs.time_limit_seconds = call.time_limit_seconds;
  inputs.module = module_identity(module_path);
  inputs.tool_version = tool_version;
  return inputs;
}

void add_certificate_keys(Json& line, const Formula& formula, const CertificateInputs& inputs,
                          const std::optional<std::string>& generated_track, const IsolatedRun& run,
                          const std::string* known_clauses_sha256) {
  const auto or_null = [](const auto& optional) { return optional ? Json(*optional) : Json(nullptr); };
  line["clauses_sha256"] = known_clauses_sha256 != nullptr ? *known_clauses_sha256 : clauses_sha256(formula);
  line["generated_track"] = or_null(generated_track);
  line["hyperparameters_sha256"] = or_null(inputs.hyperparameters_sha256);
  line["memory_limit"] = or_null(inputs.memory_limit);
  line["on_alloc_failure"] = inputs.unwind_on_alloc_failure ? "unwind" : "exit";
  line["allow_invalid_literals"] = inputs.allow_invalid_literals;
  line["callback_errors"] = inputs.callback_errors;
  line["time_limit_seconds"] = or_null(inputs.time_limit_seconds);
  // A recording with a byte other than 0 and 1 (a faulty module's) has no
  // Solution text; the digests then stand in for all of them.
  bool texts_possible = inputs.keep_solution_texts;
  Json texts = Json::array();
  Json digests = Json::array();
  for (const auto& recording : run.recordings()) {
    texts_possible = texts_possible && is_assignment_bytes(recording);
    if (texts_possible) texts.push_back(encode_solution_text(recording));
    digests.push_back(solution_sha256(recording));
  }
  line["solution_texts"] = texts_possible ? std::move(texts) : Json(nullptr);
  if (!line.contains("solution_sha256")) line["solution_sha256"] = std::move(digests);
  line["module_sha256"] = inputs.module.sha256;
  line["target_architecture"] = inputs.module.target_architecture;
  line["tool_version"] = inputs.tool_version;
}

// Copies the fields in the order of solution_data_fields(), whatever their order in the line, and
// drops keys that are not among them. A missing field throws, while one that is present with null
// passes on to the decoder.
Json certificate_json_of_line(const Json& line) {
  if (!line.is_object()) {
    throw SolutionDataFormatError("a result line must be a JSON object, expected struct SolutionData");
  }
  Json certificate;
  for (const std::string& field : solution_data_fields()) {
    const auto found = line.find(field);
    if (found == line.end()) {
      throw SolutionDataFormatError("missing field \"" + field +
                                    "\", expected every field identifier of struct SolutionData");
    }
    certificate[field] = *found;
  }
  return certificate;
}

SolutionData certificate_of_line(const Json& line) {
  const auto limited = [&line](const char* key) {
    const auto found = line.find(key);
    return found != line.end() && !found->is_null();
  };
  return decode_solution_data(certificate_json_of_line(line),
                              limited("cpu_limit_seconds") || limited("rss_limit_bytes"));
}

// run_json() must come first: add_certificate_keys() adds to its line and looks there for digests
// before writing its own.
SolutionData certificate_of_run(const RunSubject& subject, const CertificateInputs& inputs,
                                const std::optional<std::string>& generated_track, const IsolatedRun& run) {
  Json line = run_json(subject, run);
  add_certificate_keys(line, *subject.formula, inputs, generated_track, run);
  return certificate_of_line(line);
}

std::optional<std::string> generating_track(const Formula& formula, const Seed& seed,
                                            const std::optional<std::string>& track_text) {
  if (!track_text) return std::nullopt;
  try {
    const Track track = parse_track_text(*track_text);
    // Compares the two counts first, so that a formula of another size is turned down without the
    // cost of generating one.
    if (track.num_variables != formula.num_variables || generated_clause_count(track) != formula.num_clauses()) {
      return std::nullopt;
    }
    // Equality of the whole formula is what counts, since matching sizes do not show that this
    // seed made it. A HostError on the way, such as a failed generation, also means no track.
    if (generated_formula(seed, *track_text) == formula) return track_text;
  } catch (const HostError&) {}
  return std::nullopt;
}

std::string certificate_text(const SolutionData& certificate) { return solution_data_json(certificate).dump(2) + "\n"; }

// Turns a GeneratorError into a HostError that names the track, which lets generating_track()
// catch a failed generation with its one handler.
Formula generated_formula(const Seed& seed, const std::string& track_text) {
  try {
    return generate_formula(seed, parse_track_text(track_text));
  } catch (const GeneratorError& error) {
    throw HostError("cannot generate the track " + track_text + ": " + error.what());
  }
}

}  // namespace host
