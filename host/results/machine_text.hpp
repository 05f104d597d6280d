// The machine a result line names (host, cpu_model, kernel_release,
// memory_total_bytes), as one line of text: the batch's header and the
// summary's header show it once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

// "node7: Intel(R) Xeon(R) ..., kernel 6.1.0-18-amd64, 67108864000 bytes of
// memory", from those keys of `line` that it has with the right kind; empty
// when it has none of them.  Control bytes are shown as '?'.
std::string machine_text(const nlohmann::ordered_json& line);

// The header's lines for the machines of `lines`: "machine: TEXT" for one,
// each with its number of runs for several, none when no line names one.
std::string machine_header(const std::vector<std::string>& machines_of_runs);

}  // namespace host
