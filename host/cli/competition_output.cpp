#include "host/cli/competition_output.hpp"

#include <cstdio>
#include <new>
#include <string_view>

#include <fmt/core.h>

#include "host/cli/tool_version.hpp"
#include "host/formats/competition_model.hpp"
#include "host/model/seed_hex.hpp"

namespace cli {
namespace {

// Only the start of `line` gets the prefix, so it must hold no newline; module output is split
// below for this reason.
void comment(std::string& text, const std::string& line) { text += "c " + line + '\n'; }

}  // namespace

CompetitionReport competition_report(const host::RunSubject& subject, const host::IsolatedRun& run) {
  using namespace host;
  const Formula& formula = *subject.formula;
  CompetitionReport report;
  std::string& text = report.text;
  comment(text, "sat-host " + tool_version());
  comment(text, "module " + subject.module);
  comment(text, fmt::format("formula {} variables, {} clauses, seed {}", formula.num_variables, formula.num_clauses(),
                            format_seed_hex(subject.seed)));
  comment(text, std::string("outcome ") + outcome_name(run.outcome) +
                    (run.outcome == RunOutcome::completed ? "" : ": " + run.failure));
  // The module's own output, as comments, so that nothing it printed is lost.
  std::size_t start = 0;
  while (start < run.module_stdout.size()) {
    const std::size_t end = run.module_stdout.find('\n', start);
    const std::string line =
        run.module_stdout.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) comment(text, "module output: " + line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::vector<std::uint8_t>>& recordings = run.recordings();
  if (run.result) {
    const CallResult& result = *run.result;
    comment(text, "result " + std::string(result.ok ? "ok" : "error: " + result.error_message));
    comment(text, fmt::format("fuel used {} of {}", result.fuel_used(), result.fuel_budget));
    comment(text, fmt::format("runtime signature {}", result.runtime_signature));
    comment(text, fmt::format("peak memory {} bytes", result.max_memory_usage));
  } else if (run.exhausted_signature) {
    comment(text, fmt::format("runtime signature {}", *run.exhausted_signature));
  }
  comment(text, fmt::format("wall time {:.6f} s", run.seconds));
  // The kernel's figures of the run's process; a call in the tool's own
  // process has none.
  if (run.user_seconds && run.system_seconds) {
    comment(text, fmt::format("cpu time {:.6f} s (user {:.6f} s, system {:.6f} s)",
                              *run.user_seconds + *run.system_seconds, *run.user_seconds, *run.system_seconds));
  }
  if (run.max_rss_bytes) comment(text, fmt::format("peak resident set {} bytes", *run.max_rss_bytes));
  const std::size_t count = recordings.size();
  comment(text, fmt::format("{} recording(s)", count));

  const bool satisfied = count > 0 && satisfies(formula, recordings.back());
  if (!satisfied) {
    comment(text, count == 0 ? "no recording to report" : "the last recording leaves a clause unsatisfied");
    text += "s UNKNOWN\n";
    report.exit_status = host::kSuccessStatus;
    return report;
  }
  if (run.outcome != RunOutcome::completed) {
    std::string ended = "the last recording satisfies every clause; the run then ended: " + run.failure;
    if (run.exhausted_signature) ended += fmt::format(" (runtime signature {})", *run.exhausted_signature);
    comment(text, ended);
  } else {
    comment(text, "the last recording satisfies every clause");
  }
  text += "s SATISFIABLE\n";
  report.model = &recordings.back();
  report.exit_status = host::kCompetitionSatisfiableStatus;
  return report;
}

int write_competition_report(const host::RunSubject& subject, const host::IsolatedRun& run, std::FILE* out) {
  CompetitionReport report;
  try {
    report = competition_report(subject, run);
  } catch (const std::bad_alloc&) {
    std::fputs("c not enough memory to report the run\ns UNKNOWN\n", out);
    std::fflush(out);
    return host::kSuccessStatus;
  }
  std::fwrite(report.text.data(), 1, report.text.size(), out);
  if (report.model != nullptr) {
    host::write_competition_value_lines(
        *report.model, [out](std::string_view line) { std::fwrite(line.data(), 1, line.size(), out); });
  }
  std::fflush(out);
  return report.exit_status;
}

}  // namespace cli
