#include "host/results/summary_block.hpp"

#include <cstdint>

namespace host {
namespace {

// For lines of `sat-host replay --out`: how many replayed runs agreed with
// their certificates, and every disagreement.
std::string agreement_block(const std::vector<RunFacts>& runs) {
  std::uint64_t replayed = 0, agreeing = 0;
  std::string listed;
  for (const RunFacts& run : runs) {
    if (!run.agrees) continue;
    ++replayed;
    agreeing += *run.agrees ? 1 : 0;
    for (const std::string& disagreement : run.disagreements) listed += run.origin + ": " + disagreement + "\n";
  }
  if (replayed == 0) return "";
  return listed + "replay: " + std::to_string(agreeing) + " of " + std::to_string(replayed) + " run(s) agree" +
         (agreeing == replayed ? "" : ", " + std::to_string(replayed - agreeing) + " disagree") + "\n";
}

}  // namespace

std::string summary_block(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by) {
  std::uint64_t solved = 0, out_of_fuel = 0, timed_out = 0, failed = 0;
  for (const RunFacts& run : runs) {
    solved += run.solved ? 1 : 0;
    out_of_fuel += run.outcome == "out_of_fuel" ? 1 : 0;
    timed_out += run.outcome == "timed_out" ? 1 : 0;
    failed += run.outcome == "crashed" || run.outcome == "allocation_failure" ? 1 : 0;
  }
  return format_summary(summarize(runs, group_by), with_times, group_by) + "total: " + std::to_string(runs.size()) +
         " runs, " + std::to_string(solved) + " solved, " + std::to_string(out_of_fuel) + " out of fuel, " +
         std::to_string(failed) + " failed" + (timed_out > 0 ? ", " + std::to_string(timed_out) + " timed out" : "") +
         "\n" + agreement_block(runs);
}

}  // namespace host
