#include "host/cli/limit_options.hpp"

#include <fmt/core.h>

#include "host/cli/byte_count_text.hpp"
#include "host/cli/duration_text.hpp"
#include "host/model/exit_status.hpp"
#include "host/runtime/memory_cgroup.hpp"

namespace cli {

void LimitOptionValues::apply(host::CallOptions& call) const {
  call.cpu_limit_seconds = cpu_limit;
  if (rss_limit_option != nullptr && rss_limit_option->count() > 0) {
    call.rss_limit_bytes = rss_limit;
    // The kernel's limit where the tool's cgroup is delegated to it; else sampling.
    if (const auto& place = host::memory_cgroup_here(); place.parent) call.rss_cgroup_parent = place.parent->string();
  }
  call.limit_scope = scope == "run" ? host::LimitScope::run : host::LimitScope::call;
}

void add_limit_options(CLI::App& command, LimitOptionValues& values) {
  values.process_options.push_back(add_duration_option(
      command, "--cpu-limit", values.cpu_limit,
      fmt::format("A CPU-time limit per run, user + system (seconds, or with ms, s, m, h): when it is used up, the "
                  "run's process is killed and the run is recorded as timed_out with limit cpu (solve exits with "
                  "status {})",
                  host::kTimedOutStatus)));
  values.rss_limit_option = add_byte_count_option(
      command, "--rss-limit", values.rss_limit,
      fmt::format("A limit on the resident memory of the run's process (e.g. 2Gi; a memory cgroup per run where cgroup "
                  "v2 delegates the tool's cgroup, else VmRSS sampled every 10 ms): "
                  "beyond it the process is killed and the run is recorded as timed_out with limit rss (solve "
                  "exits with status {}).  --memory-limit is the module's own, deterministic cap",
                  host::kTimedOutStatus),
      1);
  values.process_options.push_back(values.rss_limit_option);
  command
      .add_option("--limit-scope", values.scope,
                  "What --timeout, --cpu-limit and --rss-limit count: the module call alone, or the whole run "
                  "from the start of reading its challenge")
      ->check(CLI::IsMember({"call", "run"}))
      ->type_name("call|run")
      ->capture_default_str();
}

}  // namespace cli
