#include "host/results/runs_csv.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "host/model/host_error.hpp"
#include "host/model/whole_file.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSignature = "runtime_signature";

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const CsvKind* kind_of(const std::string& key) {
  for (const auto& [name, kind] : runs_csv_column_kinds()) {
    if (key == name) return &kind;
  }
  return nullptr;
}

std::string cell(const std::string& key, const Json& value, const std::string& origin) {
  if (value.is_null()) return "";
  const auto wrong = [&](const char* expected) {
    return HostError(fmt::format("{}: the key \"{}\" holds {}, expected {} or null", origin, key,
                                 text_of(value).substr(0, 80), expected));
  };
  if (key == kSignature) {
    if (!value.is_number_unsigned()) throw wrong("an unsigned 64-bit integer");
    return fmt::format("{:016x}", value.get<std::uint64_t>());
  }
  if (const CsvKind* kind = kind_of(key)) {
    switch (*kind) {
      case CsvKind::integer:
        if (!value.is_number_unsigned()) throw wrong("an unsigned integer");
        return value.dump();
      case CsvKind::number:
        if (!value.is_number()) throw wrong("a number");
        return value.dump();
      case CsvKind::boolean:
        if (!value.is_boolean()) throw wrong("true or false");
        return value.get<bool>() ? "true" : "false";
    }
  }
  return csv_field(text_of(value));
}

}  // namespace

const std::vector<std::pair<const char*, CsvKind>>& runs_csv_column_kinds() {
  using enum CsvKind;
  static const std::vector<std::pair<const char*, CsvKind>> kinds = {
      {"num_variables", integer},
      {"num_clauses", integer},
      {"satisfies", boolean},
      {"fuel_budget", integer},
      {"fuel_used", integer},
      {"fuel_remaining", integer},
      {"curr_memory_usage", integer},
      {"total_memory_usage", integer},
      {"max_memory_usage", integer},
      {"ledger_violations", integer},
      {"leaked_blocks", integer},
      {"callback_errors_released", integer},
      {"text_buffer_releases", integer},
      {"seconds", number},
      {"user_seconds", number},
      {"system_seconds", number},
      {"max_rss_bytes", integer},
      {"exit_status", integer},
      {"term_signal", integer},
      {"index", integer},
      {"run", integer},
      {"solved", boolean},
      {"memory_limit", integer},
      {"allow_invalid_literals", boolean},
      {"callback_errors", boolean},
      {"time_limit_seconds", number},
      {"cpu_limit_seconds", number},
      {"rss_limit_bytes", integer},
      {"memory_total_bytes", integer},
      {"cpu", integer},
      {"batch_runs", integer},
      {"agrees", boolean},
  };
  return kinds;
}

std::string format_runs_csv(const std::vector<Json>& lines, const std::vector<RunFacts>& runs) {
  std::vector<std::string> columns;
  for (const Json& line : lines) {
    for (const auto& [key, value] : line.items()) {
      if (value.is_array() || value.is_object()) continue;
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < columns.size(); ++i) text += (i == 0 ? "" : ",") + csv_field(columns[i]);
  text += "\r\n";
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const Json& line = lines[row];
    const std::string origin = row < runs.size() ? runs[row].origin : fmt::format("line {}", row + 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) text += ',';
      const auto found = line.find(columns[i]);
      // A member that is an array in this line but scalar in others stays empty.
      if (found == line.end() || found->is_array() || found->is_object()) continue;
      text += cell(columns[i], *found, origin);
    }
    text += "\r\n";
  }
  return text;
}

void write_runs_csv(const std::vector<Json>& lines, const std::vector<RunFacts>& runs, const std::string& path) {
  WholeFile(path).commit(format_runs_csv(lines, runs));
}

}  // namespace host
