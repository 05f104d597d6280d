#include "host/formats/solution_data.hpp"

#include <charconv>
#include <limits>
#include <set>

#include <fmt/core.h>

#include "host/formats/solution_text.hpp"
#include "host/formats/track_text.hpp"
#include "host/model/input_source.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kForm[] = " in struct SolutionData";

// Built on first use: a table built before main would cost every start of
// the tool, most of which never read a certificate.
const std::vector<std::string>& fields() {
  static const std::vector<std::string> kFields = {
      "seed",
      "num_variables",
      "num_clauses",
      "clauses_sha256",
      "generated_track",
      "hyperparameters_sha256",
      "memory_limit",
      "on_alloc_failure",
      "allow_invalid_literals",
      "callback_errors",
      "fuel_budget",
      "time_limit_seconds",
      "outcome",
      "result",
      "solution_texts",
      "solution_sha256",
      "satisfies",
      "fuel_used",
      "runtime_signature",
      "curr_memory_usage",
      "total_memory_usage",
      "max_memory_usage",
      "module_sha256",
      "target_architecture",
      "tool_version",
  };
  return kFields;
}

std::string field_list() {
  std::string list = "one of ";
  for (std::size_t i = 0; i < fields().size(); ++i) list += (i == 0 ? "\"" : ", \"") + fields()[i] + "\"";
  return list;
}

std::string shown(const Json& value) {
  // Values go into messages in JSON's own form, cut short so a huge one does
  // not flood the terminal.
  constexpr std::size_t kShown = 40;
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler would throw in the middle of building an error message.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text;
}

// Gives the kind with the value where that is short; arrays and objects are named by kind alone,
// so their contents stay out of the message.
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::string:
      return "string " + shown(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + value.dump();
    case Json::value_t::number_float:
      return "floating-point number " + value.dump();
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "binary value";
  }
}

// For a value of the wrong JSON type; invalid_value is for the right type with unacceptable
// content. Both are noreturn, so callers need no return after them.
[[noreturn]] void wrong_kind(const std::string& field, const Json& value, const std::string& expected) {
  throw SolutionDataFormatError("field \"" + field + "\": invalid type: " + kind_of(value) + ", expected " + expected +
                                kForm);
}

[[noreturn]] void invalid_value(const std::string& field, const Json& value, const std::string& expected) {
  throw SolutionDataFormatError("field \"" + field + "\": invalid value " + shown(value) + ", expected " + expected +
                                kForm);
}

// Uppercase digits are refused, so a digest has a single spelling and two digests can be compared
// as plain strings.
bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the fields of one object, each accessor naming its field in errors.
class Fields {
 public:
  // Only a reference is kept, so the JSON object must outlive this reader.
  explicit Fields(const Json& object) : object_(object) {}

  // Throws the JSON library's own exception for a missing key, so the object's keys must have been
  // checked before values are read.
  const Json& at(const std::string& name) const { return object_.at(name); }

  // `expected` is only wording for the error; it does not change what is accepted.
  std::string string(const std::string& name, const std::string& expected = "a string") const {
    const Json& value = at(name);
    if (!value.is_string()) wrong_kind(name, value, expected);
    return value.get<std::string>();
  }
  std::optional<std::string> optional_string(const std::string& name, const std::string& expected) const {
    // Null is tested first because string() would report it as a wrong kind.
    if (at(name).is_null()) return std::nullopt;
    return string(name, expected + " or null");
  }
  std::string digest(const std::string& name) const {
    const std::string text = string(name, "a SHA-256 digest (64 lowercase hex digits)");
    if (!is_lower_hex64(text)) invalid_value(name, at(name), "a SHA-256 digest (64 lowercase hex digits)");
    return text;
  }
  std::optional<std::string> optional_digest(const std::string& name) const {
    if (at(name).is_null()) return std::nullopt;
    const Json& value = at(name);
    // digest() would give an expected form without "or null", so both checks are made here with
    // the fuller wording.
    if (!value.is_string()) wrong_kind(name, value, "a SHA-256 digest (64 lowercase hex digits) or null");
    if (!is_lower_hex64(value.get<std::string>())) {
      invalid_value(name, value, "a SHA-256 digest (64 lowercase hex digits) or null");
    }
    return value.get<std::string>();
  }
  std::string one_of(const std::string& name, std::initializer_list<const char*> choices) const {
    std::string expected;
    // For the choices exit and unwind this builds `"exit" or "unwind"`; the comparison below is
    // exact, case included.
    for (const char* choice : choices) expected += (expected.empty() ? "" : " or ") + std::string("\"") + choice + "\"";
    const std::string text = string(name, "a string, " + expected);
    for (const char* choice : choices) {
      if (text == choice) return text;
    }
    invalid_value(name, at(name), expected);
  }
  bool boolean(const std::string& name) const {
    const Json& value = at(name);
    if (!value.is_boolean()) wrong_kind(name, value, "true or false");
    return value.get<bool>();
  }
  std::uint64_t unsigned64(const std::string& name, const char* expected = "an unsigned 64-bit integer") const {
    const Json& value = at(name);
    // The JSON parser stores a non-negative integer as unsigned and a negative one as signed. So
    // -1 is an invalid value, while 1.5 or "7" is a wrong kind. An integer too large for 64 bits
    // is stored as floating point and also counts as a wrong kind.
    if (!value.is_number_unsigned()) {
      if (value.is_number_integer()) invalid_value(name, value, expected);
      wrong_kind(name, value, expected);
    }
    return value.get<std::uint64_t>();
  }
  std::optional<std::uint64_t> optional_unsigned64(const std::string& name) const {
    if (at(name).is_null()) return std::nullopt;
    return unsigned64(name, "an unsigned 64-bit integer or null");
  }
  std::int64_t signed64(const std::string& name, const char* expected = "a signed 64-bit integer") const {
    const Json& value = at(name);
    // True for signed and unsigned storage alike, so both 5 and -5 pass.
    if (!value.is_number_integer()) wrong_kind(name, value, expected);
    // 9223372036854775807 passes, but 9223372036854775808 fits only the unsigned type and would
    // turn negative in the conversion below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      invalid_value(name, value, expected);
    }
    return value.get<std::int64_t>();
  }
  std::optional<std::int64_t> optional_signed64(const std::string& name) const {
    if (at(name).is_null()) return std::nullopt;
    return signed64(name, "a signed 64-bit integer or null");
  }

 private:
  const Json& object_;
};

}  // namespace

const std::vector<std::string>& solution_data_fields() { return fields(); }

Json solution_data_json(const SolutionData& data) {
  // An absent value is written as null instead of being left out, since the decoder requires each
  // key to be present. Both branches are wrapped in Json to give the conditional one type.
  const auto or_null = [](const auto& optional) { return optional ? Json(*optional) : Json(nullptr); };
  Json json;
  // ordered_json keeps keys in the order they are first assigned, so the order of these statements
  // is the order of the output and has to follow kFields.
  json["seed"] = format_seed_hex(data.seed);
  json["num_variables"] = data.num_variables;
  json["num_clauses"] = data.num_clauses;
  json["clauses_sha256"] = data.clauses_sha256;
  json["generated_track"] = or_null(data.generated_track);
  json["hyperparameters_sha256"] = or_null(data.hyperparameters_sha256);
  json["memory_limit"] = or_null(data.memory_limit);
  json["on_alloc_failure"] = data.on_alloc_failure;
  json["allow_invalid_literals"] = data.allow_invalid_literals;
  json["callback_errors"] = data.callback_errors;
  json["fuel_budget"] = data.fuel_budget;
  json["time_limit_seconds"] = or_null(data.time_limit_seconds);
  json["outcome"] = data.outcome;
  json["result"] = or_null(data.result);
  // An absent list becomes null, while a present list with no recordings becomes []; the decoder
  // keeps the two apart.
  if (data.solutions) {
    Json texts = Json::array();
    for (const auto& solution : *data.solutions) texts.push_back(encode_solution_text(solution));
    json["solution_texts"] = std::move(texts);
  } else {
    json["solution_texts"] = nullptr;
  }
  json["solution_sha256"] = data.solution_sha256;
  json["satisfies"] = data.satisfies;
  json["fuel_used"] = or_null(data.fuel_used);
  json["runtime_signature"] = or_null(data.runtime_signature);
  json["curr_memory_usage"] = or_null(data.curr_memory_usage);
  json["total_memory_usage"] = or_null(data.total_memory_usage);
  json["max_memory_usage"] = or_null(data.max_memory_usage);
  json["module_sha256"] = data.module_sha256;
  json["target_architecture"] = data.target_architecture;
  json["tool_version"] = data.tool_version;
  return json;
}

namespace {

// Fields that contradict each other describe no run: a forged or damaged
// certificate, refused as malformed rather than compared field by field.
void contradiction(const std::string& fields, const std::string& why) {
  throw SolutionDataFormatError("fields " + fields + " contradict each other: " + why + kForm);
}

void check_agreement_of_fields(const SolutionData& data, bool other_limit) {
  const bool completed = data.outcome == "completed";
  if (data.outcome == "timed_out" && !data.time_limit_seconds && !other_limit) {
    contradiction("\"outcome\" and \"time_limit_seconds\"", "a run without a time limit cannot have timed out");
  }
  if (completed != data.result.has_value()) {
    contradiction("\"outcome\" and \"result\"", "a result is there exactly when the call completed");
  }
  const bool counters = data.fuel_used || data.curr_memory_usage || data.total_memory_usage || data.max_memory_usage;
  const bool all_counters =
      data.fuel_used && data.curr_memory_usage && data.total_memory_usage && data.max_memory_usage;
  if (completed ? !all_counters : counters) {
    contradiction("\"outcome\" and the counters",
                  "fuel_used and the memory counters are there exactly when the call completed");
  }
  if (data.outcome == "timed_out" && data.runtime_signature) {
    contradiction("\"outcome\" and \"runtime_signature\"", "a run its time limit ended leaves no signature");
  }
  if (data.satisfies && data.solution_sha256.empty()) {
    contradiction("\"satisfies\" and \"solution_sha256\"", "a run without recordings satisfies nothing");
  }
  if (data.solutions && data.solutions->size() != data.solution_sha256.size()) {
    contradiction("\"solution_texts\" and \"solution_sha256\"", "one text and one digest per recording");
  }
}

}  // namespace

SolutionData decode_solution_data(const Json& value, bool other_limit) {
  if (!value.is_object()) {
    throw SolutionDataFormatError("invalid type: " + kind_of(value) + ", expected struct SolutionData");
  }
  const std::set<std::string> known(fields().begin(), fields().end());
  for (const auto& [key, member] : value.items()) {
    if (known.count(key) == 0) {
      throw SolutionDataFormatError("unknown field " + shown(Json(key)) + ", expected field identifier (" +
                                    field_list() + ") of struct SolutionData");
    }
  }
  for (const std::string& field : fields()) {
    if (!value.contains(field)) {
      throw SolutionDataFormatError("missing field \"" + field + "\", expected every field identifier (" +
                                    field_list() + ") of struct SolutionData");
    }
  }

  const Fields fields(value);
  SolutionData data;
  const std::string seed = fields.string("seed", "a string of 64 hexadecimal digits");
  const auto parsed_seed = parse_seed_hex(seed);
  if (!parsed_seed) invalid_value("seed", fields.at("seed"), "64 hexadecimal digits (32 bytes, byte 0 first)");
  data.seed = *parsed_seed;
  data.num_variables = fields.unsigned64("num_variables");
  data.num_clauses = fields.unsigned64("num_clauses");
  data.clauses_sha256 = fields.digest("clauses_sha256");
  data.generated_track = fields.optional_string("generated_track", std::string(kTrackExpectedForm));
  if (data.generated_track) {
    try {
      parse_track_text(*data.generated_track);
    } catch (const TrackTextError& error) {
      invalid_value("generated_track", fields.at("generated_track"), std::string(kTrackExpectedForm) + " or null");
    }
  }
  data.hyperparameters_sha256 = fields.optional_digest("hyperparameters_sha256");
  data.memory_limit = fields.optional_unsigned64("memory_limit");
  data.on_alloc_failure = fields.one_of("on_alloc_failure", {"exit", "unwind"});
  data.allow_invalid_literals = fields.boolean("allow_invalid_literals");
  data.callback_errors = fields.boolean("callback_errors");
  data.fuel_budget = fields.signed64("fuel_budget");
  if (const Json& limit = fields.at("time_limit_seconds"); !limit.is_null()) {
    if (!limit.is_number()) wrong_kind("time_limit_seconds", limit, "a number of seconds above 0 or null");
    if (!(limit.get<double>() > 0)) invalid_value("time_limit_seconds", limit, "a number of seconds above 0 or null");
    data.time_limit_seconds = limit.get<double>();
  }
  data.outcome = fields.one_of("outcome", {"completed", "out_of_fuel", "allocation_failure", "crashed", "timed_out"});
  if (fields.at("result").is_null()) {
    data.result.reset();
  } else {
    data.result = fields.one_of("result", {"ok", "error"});
  }

  const Json& texts = fields.at("solution_texts");
  if (!texts.is_null()) {
    if (!texts.is_array()) wrong_kind("solution_texts", texts, "an array of Solution texts or null");
    data.solutions.emplace();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = fmt::format("solution_texts[{}]", i);
      if (!texts[i].is_string()) wrong_kind(name, texts[i], "a Solution text");
      try {
        data.solutions->push_back(decode_solution_text(texts[i].get<std::string>()));
      } catch (const SolutionFormatError& error) {
        throw SolutionDataFormatError("field \"" + name + "\": " + error.what() + kForm);
      }
    }
  }
  const Json& digests = fields.at("solution_sha256");
  if (!digests.is_array()) wrong_kind("solution_sha256", digests, "an array of SHA-256 digests");
  for (std::size_t i = 0; i < digests.size(); ++i) {
    const std::string name = fmt::format("solution_sha256[{}]", i);
    if (!digests[i].is_string()) wrong_kind(name, digests[i], "a SHA-256 digest (64 lowercase hex digits)");
    if (!is_lower_hex64(digests[i].get<std::string>())) {
      invalid_value(name, digests[i], "a SHA-256 digest (64 lowercase hex digits)");
    }
    data.solution_sha256.push_back(digests[i].get<std::string>());
  }
  data.satisfies = fields.boolean("satisfies");
  data.fuel_used = fields.optional_signed64("fuel_used");
  data.runtime_signature = fields.optional_unsigned64("runtime_signature");
  data.curr_memory_usage = fields.optional_signed64("curr_memory_usage");
  data.total_memory_usage = fields.optional_signed64("total_memory_usage");
  data.max_memory_usage = fields.optional_signed64("max_memory_usage");
  data.module_sha256 = fields.digest("module_sha256");
  data.target_architecture = fields.string("target_architecture");
  data.tool_version = fields.string("tool_version");
  check_agreement_of_fields(data, other_limit);
  return data;
}

SolutionData parse_solution_data(std::string_view text) {
  // nlohmann keeps one of two equal keys silently; the callback sees every
  // key of the top-level object as it is read, so a repeated one is caught.
  std::set<std::string> seen;
  // Holds the first repeated key only; once it is set, the callback stops recording.
  std::string repeated;
  const Json::parser_callback_t watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 limits the check to keys of the outermost object. insert() reports false in `second`
    // when the key was already seen.
    if (event == Json::parse_event_t::key && depth == 1 && repeated.empty() &&
        !seen.insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    // Returning false would make the parser drop the element, so the callback only observes.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, watch_keys);
  } catch (const Json::exception& error) {  // parse_error, or out_of_range for a number like 1e999
    throw SolutionDataFormatError(std::string("not valid JSON, expected struct SolutionData: ") + error.what());
  }
  // Looked at after parsing has finished, so a text that is both malformed and repeats a key is
  // reported as malformed.
  if (!repeated.empty()) {
    throw SolutionDataFormatError("duplicate field " + shown(Json(repeated)) + ", expected each field identifier (" +
                                  field_list() + ") once in struct SolutionData");
  }
  return decode_solution_data(value);
}

SolutionData read_solution_data_file(const std::string& path) {
  // Outside the try block, so an error from reading passes through without the prefix added below.
  const std::string text = read_whole_input(path);
  try {
    return parse_solution_data(text);
  } catch (const SolutionDataFormatError& error) {
    throw SolutionDataFormatError(path + ": " + error.what());
  }
}

std::string clauses_sha256(const Formula& formula) {
  // The text is fed to the hash in pieces, which gives the same digest as hashing it whole without
  // holding all of it in memory.
  Sha256 digest;
  std::string chunk;
  chunk.reserve(1 << 16);
  // The longest literal, -2147483648, takes 11 characters, so to_chars cannot run out of room and
  // its error code is not looked at.
  char number[16];
  for (std::uint64_t i = 0; i < formula.num_clauses(); ++i) {
    for (const std::int32_t literal : formula.clause(i)) {
      const auto end = std::to_chars(number, number + sizeof number, literal).ptr;
      // to_chars writes no terminating zero, so the end pointer marks how much to append.
      chunk.append(number, end);
      chunk += ' ';
    }
    chunk += "0\n";
    // Tested once per clause, from 65472 bytes on. A long clause may still push the chunk past its
    // reserved size, in which case the string simply grows.
    if (chunk.size() >= (1 << 16) - 64) {
      digest.update(std::string_view(chunk));
      chunk.clear();
    }
  }
  // Hashes what remains below the threshold; without it the last clauses would be missing from the
  // digest.
  digest.update(std::string_view(chunk));
  return digest.hex_digest();
}

std::string solution_sha256(const std::vector<std::uint8_t>& variables) {
  // The raw bytes 0 and 1 are hashed, not the digits '0' and '1', so this differs from a digest of
  // any printed form.
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(variables.data()), variables.size()));
}

}  // namespace host
