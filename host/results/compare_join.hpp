// Batches side by side: the result files given to `sat-host compare` read
// as batches (files of one batch_id are its shards) and their runs joined,
// one row per run of an instance.
//
// A generated challenge is the instance (track, challenge seed); a file is
// its clauses (clauses_sha256) whatever it was called, so a renamed file
// meets itself.  The run's number k on its instance completes the key: the
// line's own, or else its rank among the batch's runs of that instance by
// index.  A row is an exact pair when every run in it had the same solver
// seed (the same files under another budget or module); a renamed file
// derives other seeds.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/results/summary.hpp"

namespace host {

// What the comparison reads of one result line, beyond the summary's facts.
struct ComparedRun {
  RunFacts facts;
  std::string seed;                                   // the solver seed; empty when the line has none
  std::optional<std::string> clauses_sha256;          // the instance of a file
  std::optional<std::string> hyperparameters_sha256;  // null: no hyperparameter text
  std::optional<std::string> solutions;               // solution_sha256 as JSON text
  std::optional<std::string> runtime_signature;       // as JSON text (all 64 bits)
  std::optional<std::int64_t> raw_fuel_used;          // fuel_used as the line has it (null out of fuel)
  std::optional<std::int64_t> fuel_budget;
  std::optional<double> time_limit_seconds;  // the wall-clock limit
  std::optional<double> cpu_limit_seconds;   // the CPU-time limit, when lines record one
  std::string target_architecture;
  std::optional<std::uint64_t> k;  // the run's number on its instance, when the line says
};

// Each distinct value of one provenance key among a batch's lines, with the
// number of lines holding it; at most kProvenanceValues are kept.
struct ProvenanceValues {
  std::vector<std::pair<std::string, std::uint64_t>> values;
  std::uint64_t unknown = 0;  // lines without the key (or null)
  std::uint64_t others = 0;   // lines of values beyond those kept
};
inline constexpr std::size_t kProvenanceValues = 5;

// The provenance keys a comparison shows side by side, with their labels.
struct ProvenanceKey {
  const char* key;
  const char* label;
};
const std::vector<ProvenanceKey>& provenance_keys();

struct ComparedBatch {
  std::string label;
  std::string batch_id;
  std::vector<std::string> files;  // its shards, in the order given
  std::vector<ComparedRun> runs;   // by index
  std::map<std::string, ProvenanceValues> provenance;
  std::string missing;  // the batch's runs no file holds, in words; empty when none
  bool replay = false;  // the lines of a replay (replay --out) of the batch
  bool metered = true;  // false: every fuel_used 0 and one signature (the unmetered module)
};

// Reads the result files into batches in order of first appearance (the
// lines of a replay of a batch are a batch of their own), labelled by `labels` in that order, the rest by
// a short name from each batch's first file.  A HostError naming the file
// and line for a line that is not a result line, a run given twice, two
// files of one batch with the same clauses, more labels than batches, or
// two batches of one label.
struct ResultFile {
  std::string name;
  std::istream* in = nullptr;
};
std::vector<ComparedBatch> read_compared_batches(const std::vector<ResultFile>& files,
                                                 const std::vector<std::string>& labels);

// One row: the same run of one instance in each batch.
struct JoinedRow {
  std::string instance;                  // the track or the file (as the first batch holding it calls it)
  std::string key;                       // the join key, for the CSV
  std::uint64_t k = 0;                   // the run's number on its instance
  std::vector<const ComparedRun*> runs;  // per batch; null where that batch lacks the run
  bool exact = false;                    // every run present had the same solver seed
  std::size_t present() const;           // how many batches hold the run
};

// Rows point into the batches' runs: a comparison moves, never copies.
struct Comparison {
  Comparison() = default;
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;
  Comparison(Comparison&&) = default;
  Comparison& operator=(Comparison&&) = default;

  std::vector<ComparedBatch> batches;
  std::vector<JoinedRow> rows;  // in the order of the first batch's runs, then the others'
};

// Joins the batches' runs; a HostError when a batch shares no run with the
// first, or fewer than two batches are given.
Comparison join_batches(std::vector<ComparedBatch> batches);

}  // namespace host
