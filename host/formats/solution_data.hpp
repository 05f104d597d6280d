// SolutionData: the certificate of one run, everything needed to check a
// metered run bit for bit: which challenge, under which inputs, by which
// module, and what the run recorded and counted.  Its keyed form is one JSON
// object whose keys are the field names below, each exactly once, in any
// order (the writer keeps this order):
//
//  The challenge
//   seed                    64 hex digits, byte 0 first
//   num_variables           unsigned 64-bit
//   num_clauses             unsigned 64-bit
//   clauses_sha256          SHA-256 of the clauses in their canonical text:
//                           every clause in order, each literal in decimal
//                           followed by one space, then "0" and a line feed
//                           ("1 -2 3 0\n"; an empty clause is "0\n").  These
//                           are the clause lines of `sat-host generate`'s
//                           DIMACS output, without comments or header.
//   generated_track         the track text the challenge was generated from
//                           (with `seed`), or null for a challenge read from
//                           a file
//  The inputs that change a run's figures
//   hyperparameters_sha256  SHA-256 of the hyperparameter text, or null when
//                           none was passed
//   memory_limit            live bytes beyond which allocations are refused,
//                           or null for no limit
//   on_alloc_failure        "exit" or "unwind"
//   allow_invalid_literals  whether literals beyond num_variables were passed on
//   callback_errors         whether the callback answered every recording
//                           with an error object
//   fuel_budget             signed 64-bit, stored into __fuel_remaining
//   time_limit_seconds      the wall-clock limit of the run (a number above
//                           0), or null for none; a run it ended repeats only
//                           as far as its outcome
//  What the run did
//   outcome                 "completed", "out_of_fuel", "allocation_failure",
//                           "crashed" or "timed_out"
//   result                  "ok" or "error" for a completed call, else null
//   solution_texts          every recording as a Solution text, in order, or
//                           null when the results kept only their digests
//                           (or a recording holds a byte other than 0 and 1,
//                           which no Solution text can carry)
//   solution_sha256         SHA-256 of every recording's bytes as the module
//                           passed them (one byte, 0 or 1, per variable), in
//                           order
//   satisfies               whether the last recording is an assignment of
//                           the formula that satisfies every clause
//   fuel_used, runtime_signature, curr_memory_usage, total_memory_usage,
//   max_memory_usage        the counters (runtime_signature unsigned, the
//                           others signed 64-bit); null when the call did not
//                           return, except the signature an exhausted run printed
//  The module and the tool
//   module_sha256           SHA-256 of the module's .so file
//   target_architecture     the machine the .so was built for ("x86_64", "aarch64")
//   tool_version            the version of sat-host that made the run
//
// The decoder is strict: a value of the wrong kind names "struct
// SolutionData", an unknown, repeated or missing key names "field
// identifier", and a bad solution text also names the Solution text's form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"

namespace host {

class SolutionDataFormatError : public HostError {
 public:
  using HostError::HostError;
};

struct SolutionData {
  Seed seed{};
  std::uint64_t num_variables = 0;
  std::uint64_t num_clauses = 0;
  std::string clauses_sha256;
  std::optional<std::string> generated_track;

  std::optional<std::string> hyperparameters_sha256;
  std::optional<std::uint64_t> memory_limit;
  std::string on_alloc_failure = "exit";
  bool allow_invalid_literals = false;
  bool callback_errors = false;
  std::int64_t fuel_budget = 0;
  std::optional<double> time_limit_seconds;

  std::string outcome;
  std::optional<std::string> result;
  std::optional<std::vector<std::vector<std::uint8_t>>> solutions;  // decoded solution_texts
  std::vector<std::string> solution_sha256;
  bool satisfies = false;
  std::optional<std::int64_t> fuel_used;
  std::optional<std::uint64_t> runtime_signature;
  std::optional<std::int64_t> curr_memory_usage;
  std::optional<std::int64_t> total_memory_usage;
  std::optional<std::int64_t> max_memory_usage;

  std::string module_sha256;
  std::string target_architecture;
  std::string tool_version;
};

// The field names in the writer's order.
const std::vector<std::string>& solution_data_fields();

// The keyed form, fields in the order above.
nlohmann::ordered_json solution_data_json(const SolutionData& data);

// A SolutionDataFormatError says what is wrong, naming the expected form.
// `other_limit`: the run had a CPU or resident-set limit (kept on its line
// beside the certificate), so it may have timed out without a time limit.
SolutionData decode_solution_data(const nlohmann::ordered_json& value, bool other_limit = false);
SolutionData parse_solution_data(std::string_view text);
// Errors start with the file's path.
SolutionData read_solution_data_file(const std::string& path);

// The SHA-256 of a formula's clauses in the canonical text above.
std::string clauses_sha256(const Formula& formula);

// The SHA-256 of one recording's bytes.
std::string solution_sha256(const std::vector<std::uint8_t>& variables);

}  // namespace host
