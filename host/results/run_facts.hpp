// Reading a batch's result lines back: the facts the summary needs from each
// line (track, outcome, solved, seconds, fuel_used or, out of fuel, the
// budget, max_memory_usage).  `bench` summarises through the same reading of
// the lines it writes, so its summary and that of `report` agree exactly.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results/summary.hpp"

namespace host {

// A HostError naming the key when the line lacks what the summary needs.
RunFacts run_facts(const nlohmann::ordered_json& line);

// The keys run_facts reads, and no others.
const std::vector<const char*>& run_facts_keys();

// The members of `line` named by `keys` (those it has), in that order: a
// line cut down to run_facts_keys gives run_facts what the whole line does,
// in a tenth of the text (what a batch's workers send the tool beside each
// line, so that it does not read every line whole).
nlohmann::ordered_json line_cut_to(const nlohmann::ordered_json& line, const std::vector<const char*>& keys);

// Every non-blank line of a result file; errors name `source` and the line.
// With `lines`, each line's JSON object is appended there too, in the same
// order (for readers that show more of a run than the summary).
std::vector<RunFacts> read_result_lines(std::istream& in, const std::string& source,
                                        std::vector<nlohmann::ordered_json>* lines = nullptr);

// A HostError when one run occurs twice among `runs` (a result file or a
// shard given twice would otherwise count its runs twice).
void check_distinct_runs(const std::vector<RunFacts>& runs);

}  // namespace host
