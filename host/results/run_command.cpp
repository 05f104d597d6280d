#include "host/results/run_command.hpp"

#include <algorithm>
#include <array>

#include "host/model/host_error.hpp"
#include "host/model/sha256.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

bool plain_shell_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSafe = "_@%+=:,./-";
  return kSafe.find(c) != std::string_view::npos;
}

// The string at `key`, when the line has one there.
std::optional<std::string> string_at(const Json& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool true_at(const Json& line, const char* key) {
  const auto found = line.find(key);
  return found != line.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> integer_at(const Json& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_number_integer()) return std::nullopt;
  return found->dump();
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A challenge file (JSON), possibly compressed, as a folder of them names it.
bool is_challenge_file(std::string_view file) {
  for (const std::string_view compressed : {".gz", ".xz", ".bz2", ".zst"}) {
    if (ends_with(file, compressed)) {
      file.remove_suffix(compressed.size());
      break;
    }
  }
  return ends_with(file, ".json");
}

// A name the tool could read as an option gets "./" in front.
std::string file_word(const std::string& file) {
  return shell_quoted(!file.empty() && file.front() == '-' ? "./" + file : file);
}

}  // namespace

std::string shell_quoted(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain_shell_character)) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string run_command(const Json& line, const RunCommandOptions& options) {
  const auto seed = string_at(line, "seed");
  if (!seed) throw HostError("the line has no seed");
  const auto file = string_at(line, "file");
  // Lines that name the generator's track keep it apart from the track text
  // of a file's size; older lines have only the latter.
  auto track = string_at(line, "generated_track");
  if (!track && !file) track = string_at(line, "track");
  if (!file && !track) throw HostError("the line names neither a track nor a file");

  const std::string tool = shell_quoted(options.tool);
  std::string command;
  std::string challenge;
  if (file) {
    challenge = (is_challenge_file(*file) ? " --challenge " : " --cnf ") + file_word(*file);
  } else {
    const auto index = integer_at(line, "index");
    const std::string generated = "challenge-" + (index ? *index : std::string("run")) + ".cnf";
    command = tool + " generate --seed " + shell_quoted(*seed) + " --track " + shell_quoted(*track) + " -o " +
              generated + " && ";
    challenge = " --cnf " + generated;
  }
  command += tool + " solve";
  if (options.module) {
    const bool same_build = string_at(line, "module_sha256") == options.module->sha256;
    command += " --module " + (same_build ? file_word(options.module->path) : std::string(kModulePlaceholder));
  } else if (const auto module = string_at(line, "module")) {
    command += " --module " + file_word(*module);
  }
  command += challenge + " --seed " + shell_quoted(*seed);
  if (const auto budget = integer_at(line, "fuel_budget")) command += " --fuel " + *budget;
  if (const auto limit = integer_at(line, "memory_limit")) command += " --memory-limit " + *limit;
  if (string_at(line, "on_alloc_failure") == "unwind") command += " --on-alloc-failure unwind";
  if (true_at(line, "callback_errors")) command += " --callback-errors";
  if (true_at(line, "allow_invalid_literals")) command += " --allow-invalid-literals";
  const auto limit_key = line.find("time_limit_seconds");
  if (limit_key != line.end() && limit_key->is_number()) {
    command += " --timeout " + limit_key->dump();
  } else if (limit_key == line.end() && options.time_limit_seconds) {
    command += " --timeout " + Json(*options.time_limit_seconds).dump();
  }
  // A text is used only when it is the run's: the digest its line names.
  const auto digest = line.find("hyperparameters_sha256");
  const bool had_text = digest != line.end() ? !digest->is_null() : options.hyperparameters.has_value();
  const bool text_is_the_runs =
      options.hyperparameters && (digest == line.end() || !digest->is_string() ||
                                  digest->get<std::string>() == sha256_hex(*options.hyperparameters));
  if (had_text) {
    command += text_is_the_runs ? " --hyperparameters " + shell_quoted(*options.hyperparameters)
                                : std::string(" --hyperparameters-file ") + kHyperparametersPlaceholder;
  }
  return command;
}

}  // namespace host
