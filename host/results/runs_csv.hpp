// One CSV row per run (--runs-csv): every scalar member of the run's result
// line, in the line's order (members only some lines have join at the end),
// for loading a batch into a data frame.  Arrays (the solutions and their
// digests) are left out.  Empty fields stand for null or a missing member;
// true and false are booleans; runtime_signature, above what a signed 64-bit
// integer holds, is written as 16 hex digits.  The members that are numbers
// or booleans are named by runs_csv_column_kinds, so that a reader can give
// every other column as text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results/summary.hpp"

namespace host {

enum class CsvKind { integer, number, boolean };

// The members whose columns are not text, with their kind.
const std::vector<std::pair<const char*, CsvKind>>& runs_csv_column_kinds();

// The table of `lines`, each a result line's JSON object as
// read_result_lines gives it with its run's facts in `runs` (whose origins
// name the lines in errors); a HostError when a member of a known kind holds
// another kind of value.
std::string format_runs_csv(const std::vector<nlohmann::ordered_json>& lines, const std::vector<RunFacts>& runs);

// Writes the table into `path`, whole or not at all (host/model/whole_file.hpp);
// a WriteError when it cannot be written.
void write_runs_csv(const std::vector<nlohmann::ordered_json>& lines, const std::vector<RunFacts>& runs,
                    const std::string& path);

}  // namespace host
