// The summary as a CSV file beside the text summary (--csv).
#pragma once

#include <string>
#include <vector>

#include "host/results/summary.hpp"

namespace host {

// A HostError unless the CSV summary can be written to `path` (checked
// before a batch runs, so that a bad name costs no work).
void check_csv_target(const std::string& path, const char* option = "--csv");

// Writes the summary as CSV into `path` (format_summary_csv), whole or not
// at all (host/model/whole_file.hpp); a WriteError when it cannot be written.
void write_summary_csv(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by, const std::string& path);

}  // namespace host
