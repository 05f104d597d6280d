#include "host/results/compare_join.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/model/host_error.hpp"
#include "host/results/batch_completeness.hpp"
#include "host/results/run_facts.hpp"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

const Json* find(const Json& line, const char* key) {
  const auto found = line.find(key);
  return found == line.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> string_of(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw HostError(fmt::format("the key \"{}\" holds no string", key));
  return value->get<std::string>();
}

std::optional<double> number_of(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) throw HostError(fmt::format("the key \"{}\" holds no number", key));
  return value->get<double>();
}

std::optional<std::int64_t> integer_of(const Json& line, const char* key) {
  const Json* value = find(line, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_integer() ||
      (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    throw HostError(fmt::format("the key \"{}\" holds no signed 64-bit integer", key));
  }
  return value->get<std::int64_t>();
}

// A value as the provenance shows it: text as it stands, anything else as JSON.
std::string value_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ComparedRun compared_run(const Json& line) {
  ComparedRun run;
  run.facts = run_facts(line);
  run.seed = string_of(line, "seed").value_or("");
  run.clauses_sha256 = string_of(line, "clauses_sha256");
  run.hyperparameters_sha256 = string_of(line, "hyperparameters_sha256");
  if (const Json* solutions = find(line, "solution_sha256")) run.solutions = solutions->dump();
  if (const Json* signature = find(line, "runtime_signature")) run.runtime_signature = signature->dump();
  run.raw_fuel_used = integer_of(line, "fuel_used");
  run.fuel_budget = integer_of(line, "fuel_budget");
  run.time_limit_seconds = number_of(line, "time_limit_seconds");
  run.cpu_limit_seconds = number_of(line, "cpu_limit_seconds");
  run.target_architecture = string_of(line, "target_architecture").value_or("");
  // The run's number on its instance: the plan's own when the line names
  // one, else the run's number on its track or file.
  for (const char* key : {"run"}) {
    if (const Json* k = find(line, key); k != nullptr && k->is_number_unsigned()) {
      run.k = k->get<std::uint64_t>();
      break;
    }
  }
  if (run.facts.file && !run.clauses_sha256) throw HostError("the key \"clauses_sha256\" is missing");
  return run;
}

void note_provenance(ComparedBatch& batch, const Json& line) {
  for (const ProvenanceKey& key : provenance_keys()) {
    ProvenanceValues& values = batch.provenance[key.key];
    const auto found = line.find(key.key);
    if (found == line.end()) {
      ++values.unknown;
      continue;
    }
    // null: the run had none (no time limit, no hyperparameter text).
    const std::string text = found->is_null() ? "none" : value_text(*found);
    const auto seen = std::find_if(values.values.begin(), values.values.end(),
                                   [&text](const auto& known) { return known.first == text; });
    if (seen != values.values.end()) {
      ++seen->second;
    } else if (values.values.size() < kProvenanceValues) {
      values.values.emplace_back(text, 1);
    } else {
      ++values.others;
    }
  }
}

// "runs" from "some/folder/runs.jsonl".
std::string short_name(const std::string& file) {
  if (file == "-") return "stdin";
  std::filesystem::path path(file);
  while (path.has_extension() && path.stem() != path.filename()) path = path.stem();
  const std::string name = path.filename().string();
  return name.empty() ? file : name;
}

void read_file(const ResultFile& file, std::vector<ComparedBatch>& batches,
               std::unordered_map<std::string, std::size_t>& batch_of) {
  std::string text;
  for (std::uint64_t number = 1; std::getline(*file.in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const Json line = Json::parse(text);
      ComparedRun run = compared_run(line);
      run.facts.origin = fmt::format("{}:{}", file.name, number);
      // The lines of a replay (replay --out) carry the batch's identity; they
      // are a batch of their own, one per module that replayed it.
      std::string group = run.facts.batch_id;
      if (run.facts.agrees) group += " replayed by " + string_of(line, "module_sha256").value_or("");
      const auto [found, added] = batch_of.emplace(group, batches.size());
      if (added) {
        batches.emplace_back();
        batches.back().batch_id = run.facts.batch_id;
        batches.back().replay = run.facts.agrees.has_value();
      }
      ComparedBatch& batch = batches[found->second];
      if (batch.files.empty() || batch.files.back() != file.name) {
        if (std::find(batch.files.begin(), batch.files.end(), file.name) == batch.files.end())
          batch.files.push_back(file.name);
      }
      note_provenance(batch, line);
      batch.runs.push_back(std::move(run));
    } catch (const Json::exception& error) {
      throw HostError(fmt::format("{}:{}: not a JSON result line: {}", file.name, number, error.what()));
    } catch (const HostError& error) {
      throw HostError(fmt::format("{}:{}: {}", file.name, number, error.what()));
    }
  }
  if (file.in->bad()) throw HostError(file.name + ": cannot read");
}

// Two files of the batch with the same clauses would meet each other on one row.
void check_distinct_instances(const ComparedBatch& batch) {
  std::unordered_map<std::string, const ComparedRun*> file_of;
  for (const ComparedRun& run : batch.runs) {
    if (!run.facts.file) continue;
    const auto [found, added] = file_of.emplace(*run.clauses_sha256, &run);
    if (!added && *found->second->facts.file != *run.facts.file) {
      throw HostError(fmt::format(
          "{}: the files {} and {} of batch {} hold the same clauses (clauses_sha256 {}): their runs cannot be told "
          "apart",
          run.facts.origin, *found->second->facts.file, *run.facts.file, batch.label, *run.clauses_sha256));
    }
  }
}

bool is_metered(const ComparedBatch& batch) {
  std::optional<std::string> signature;
  bool any_fuel = false;
  for (const ComparedRun& run : batch.runs) {
    if (run.raw_fuel_used) {
      if (*run.raw_fuel_used != 0) return true;
      any_fuel = true;
    }
    if (run.runtime_signature) {
      if (signature && *signature != *run.runtime_signature) return true;
      signature = run.runtime_signature;
    }
  }
  return !any_fuel;
}

void settle_batch(ComparedBatch& batch) {
  // The batch-wide checks read the summary's facts: lent to them, not copied.
  std::vector<RunFacts> facts;
  facts.reserve(batch.runs.size());
  for (ComparedRun& run : batch.runs) facts.push_back(std::move(run.facts));
  check_distinct_runs(facts);
  const std::vector<IndexRange> missing = missing_runs(facts);
  if (!missing.empty()) batch.missing = describe_missing_runs(facts, missing);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    batch.runs[i].facts = std::move(facts[i]);
    batch.runs[i].facts.identity.clear();  // the runs are distinct: not needed again
  }
  std::stable_sort(batch.runs.begin(), batch.runs.end(),
                   [](const ComparedRun& a, const ComparedRun& b) { return a.facts.index < b.facts.index; });
  check_distinct_instances(batch);
  batch.metered = is_metered(batch);
}

// The run's join key: (track, challenge seed) or (clauses, k).
std::string join_key(const ComparedRun& run, std::uint64_t k) {
  if (run.facts.file) return fmt::format("clauses {} run {}", *run.clauses_sha256, k);
  return fmt::format("track {} seed {}", run.facts.track, run.seed);
}

}  // namespace

const std::vector<ProvenanceKey>& provenance_keys() {
  static const std::vector<ProvenanceKey> keys = {
      {"batch_id", "batch identity"},
      {"module_sha256", "module SHA-256"},
      {"module", "module"},
      {"target_architecture", "target architecture"},
      {"fuel_budget", "fuel budget"},
      {"hyperparameters_sha256", "hyperparameter SHA-256"},
      {"memory_limit", "memory limit"},
      {"time_limit_seconds", "time limit (s)"},
      {"cpu_limit_seconds", "CPU limit (s)"},
      {"rss_limit_bytes", "resident-set limit (bytes)"},
      {"limit_scope", "limit scope"},
      {"tool_version", "tool version"},
      {"host", "machine"},
      {"isolate", "isolation"},
  };
  return keys;
}

std::size_t JoinedRow::present() const {
  return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const auto* run) { return run; }));
}

std::vector<ComparedBatch> read_compared_batches(const std::vector<ResultFile>& files,
                                                 const std::vector<std::string>& labels) {
  std::vector<ComparedBatch> batches;
  std::unordered_map<std::string, std::size_t> batch_of;
  for (const ResultFile& file : files) read_file(file, batches, batch_of);
  if (labels.size() > batches.size()) {
    throw HostError(
        fmt::format("{} labels for {} batches (files of one batch_id are one batch)", labels.size(), batches.size()));
  }
  for (std::size_t i = 0; i < batches.size(); ++i) {
    batches[i].label = i < labels.size() ? labels[i] : short_name(batches[i].files.front());
  }
  // Default names may meet (a/runs.jsonl, b/runs.jsonl): the later ones get a number.
  for (std::size_t i = 0; i < batches.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (batches[j].label != batches[i].label) continue;
      if (i < labels.size()) throw HostError(fmt::format("two batches are labelled {}", batches[i].label));
      batches[i].label += fmt::format(" ({})", i + 1);
      j = static_cast<std::size_t>(-1);
    }
  }
  for (ComparedBatch& batch : batches) settle_batch(batch);
  return batches;
}

Comparison join_batches(std::vector<ComparedBatch> batches) {
  if (batches.size() < 2) {
    throw HostError(
        fmt::format("the files hold {} batch{}: a comparison needs two or more batches (files of one "
                    "batch_id are one batch; report summarises one)",
                    batches.size(), batches.size() == 1 ? "" : "es"));
  }
  Comparison comparison;
  comparison.batches = std::move(batches);
  std::unordered_map<std::string, std::size_t> row_of;
  for (std::size_t b = 0; b < comparison.batches.size(); ++b) {
    // The runs of each instance, by index, for a k the lines do not give.
    std::unordered_map<std::string, std::uint64_t> rank;
    for (const ComparedRun& run : comparison.batches[b].runs) {
      const std::uint64_t next = run.facts.file ? rank[*run.clauses_sha256]++ : 0;
      const std::uint64_t k = run.k.value_or(next);
      const std::string key = join_key(run, k);
      const auto [found, added] = row_of.emplace(key, comparison.rows.size());
      if (added) {
        JoinedRow row;
        row.instance = run.facts.file ? *run.facts.file : run.facts.track;
        row.key = key;
        row.k = k;
        row.runs.assign(comparison.batches.size(), nullptr);
        comparison.rows.push_back(std::move(row));
      }
      JoinedRow& row = comparison.rows[found->second];
      if (row.runs[b] != nullptr) {
        throw HostError(
            fmt::format("{}: the same instance and run as {} ({})", run.facts.origin, row.runs[b]->facts.origin, key));
      }
      row.runs[b] = &run;
    }
  }
  std::vector<std::uint64_t> shared(comparison.batches.size(), 0);
  for (JoinedRow& row : comparison.rows) {
    const ComparedRun* first = nullptr;
    row.exact = true;
    for (std::size_t b = 0; b < row.runs.size(); ++b) {
      if (row.runs[b] == nullptr) continue;
      if (first == nullptr) first = row.runs[b];
      row.exact = row.exact && !row.runs[b]->seed.empty() && row.runs[b]->seed == first->seed;
      if (row.runs[0] != nullptr) ++shared[b];
    }
    row.exact = row.exact && row.present() > 1;
  }
  for (std::size_t b = 1; b < comparison.batches.size(); ++b) {
    if (shared[b] == 0) {
      throw HostError(fmt::format("batch {} ({}) has no run in common with batch {} ({}): nothing to compare",
                                  comparison.batches[b].label, comparison.batches[b].files.front(),
                                  comparison.batches[0].label, comparison.batches[0].files.front()));
    }
  }
  return comparison;
}

}  // namespace host
