#include "host/results/summary_block.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "host/model/printable_text.hpp"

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
  return listed + fmt::format("replay: {} of {} run(s) agree", agreeing, replayed) +
         (agreeing == replayed ? "" : fmt::format(", {} disagree", replayed - agreeing)) + "\n";
}

// Which limits ended the timed-out runs, when any but the wall clock did.
std::string limits_text(std::uint64_t timed_out, std::uint64_t by_cpu, std::uint64_t by_rss) {
  if (by_cpu == 0 && by_rss == 0) return "";
  return fmt::format(" ({} by the wall clock, {} by CPU time, {} by resident memory)", timed_out - by_cpu - by_rss,
                     by_cpu, by_rss);
}

}  // namespace

std::string summary_block(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by) {
  std::uint64_t solved = 0, out_of_fuel = 0, timed_out = 0, failed = 0;
  std::uint64_t by_cpu = 0, by_rss = 0;
  for (const RunFacts& run : runs) {
    by_cpu += run.outcome == "timed_out" && run.limit == "cpu" ? 1 : 0;
    by_rss += run.outcome == "timed_out" && run.limit == "rss" ? 1 : 0;
    solved += run.solved ? 1 : 0;
    out_of_fuel += run.outcome == "out_of_fuel" ? 1 : 0;
    timed_out += run.outcome == "timed_out" ? 1 : 0;
    failed += run.outcome == "crashed" || run.outcome == "allocation_failure" ? 1 : 0;
  }
  // Names come from the lines: shown with their control bytes escaped.
  return printable_lines(format_summary(summarize(runs, group_by), with_times, group_by)) +
         fmt::format("total: {} runs, {} solved, {} out of fuel, {} failed", runs.size(), solved, out_of_fuel, failed) +
         (timed_out > 0 ? fmt::format(", {} timed out", timed_out) : "") + limits_text(timed_out, by_cpu, by_rss) +
         "\n" + printable_lines(agreement_block(runs));
}

}  // namespace host
