// The summary block that `bench` and `report` both print: the summary
// table, a line of totals and, for replayed lines, how many agree.
#pragma once

#include <string>
#include <vector>

#include "host/results/summary.hpp"

namespace host {

std::string summary_block(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by = GroupBy::track);

}  // namespace host
