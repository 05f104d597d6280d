// The report of one run: a JSON object (sat-host solve --json, one line of a
// batch's results) and the short human-readable summary of the same facts.
//
// Keys, in this order:
//   module, num_variables, num_clauses, seed (64 hex digits),
//   outcome   "completed" | "out_of_fuel" | "allocation_failure" | "crashed" | "timed_out",
//   result    "ok" | "error" (null unless completed),
//   error     the returned error's message, or null,
//   solutions one string per recorded solution, in recording order, one
//             character per variable ('0' or '1'; '?' for any other byte),
//             however the call ended (--solutions last or none keeps only
//             the last or none of them),
//   solution_sha256  one SHA-256 per recorded solution, in recording order,
//             over its bytes as the module passed them (one byte per
//             variable): always all of them, whatever `solutions` keeps,
//   satisfies whether the last recorded solution is an assignment of the
//             formula that satisfies every clause (false when none),
//   invalid_solutions  the recordings that are no assignment of the formula
//             (a length other than num_variables, a byte other than 0 and
//             1), each as {"solution": its position from 0, "defect": why};
//             empty for a sound module,
//   fuel_budget (always given), fuel_used, fuel_remaining, runtime_signature (all 64 bits),
//   curr_memory_usage, total_memory_usage, max_memory_usage,
//   ledger_violations, leaked_blocks, callback_errors_released,
//   text_buffer_releases,
//   seconds   the call's own time when completed, else the child's wall time,
//   user_seconds, system_seconds, max_rss_bytes  the kernel's accounting of
//             the run's child process (wait4): CPU time in user and system
//             mode, and its peak resident set (ru_maxrss, in bytes), which
//             includes the pages inherited from the tool it was forked from;
//             null for a call in the tool's own process,
//   exit_status, term_signal, failure (null when completed),
//   module_stdout  all the module wrote to standard output in the child.
// A call that did not return leaves what only its return could tell null:
// the counters and the ledger, except runtime_signature, which after fuel
// exhaustion is the value the module printed.  Its solutions are still all
// those it recorded before its end.  solve --json and every result line of a
// batch add how they were made (host/cli/provenance.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/model/formula.hpp"
#include "host/model/run_result.hpp"

namespace host {

struct RunSubject {
  std::string module;  // the module's path
  const Formula* formula = nullptr;
  Seed seed{};
  std::int64_t fuel_budget = kDefaultFuelBudget;  // stored into __fuel_remaining before the call
};

// "N recorded; the last satisfies every clause" (or "... leaves a clause
// unsatisfied"): the recordings of a run, however it ended.
std::string recordings_text(const RunSubject& subject, const IsolatedRun& run);

// One character per variable: '0', '1', or '?' for a byte that is neither.
std::string solution_string(std::span<const std::uint8_t> variables);

nlohmann::ordered_json run_json(const RunSubject& subject, const IsolatedRun& run);

// A few aligned lines ending in a line feed; with `list_solutions`, one more
// line per recorded solution.
std::string run_summary(const RunSubject& subject, const IsolatedRun& run, bool list_solutions = false);

// Which recorded solutions a report keeps as text (their digests stay).
enum class SolutionsKept { all, last, none };

// "all", "last" or "none"; a HostError otherwise.
SolutionsKept parse_solutions_kept(std::string_view name);

// Trims the report's "solutions" to what `kept` asks for.
void keep_solutions(nlohmann::ordered_json& report, SolutionsKept kept);

}  // namespace host
