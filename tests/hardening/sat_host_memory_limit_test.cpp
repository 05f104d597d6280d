// `sat-host solve --memory-limit BYTES --on-alloc-failure exit|unwind`, run as
// a user runs it, with the call in a child process (the tool's default) and in
// the tool's own process.  A challenge of 10^12 variables and no clauses asks
// for a terabyte at once: exit mode ends the call with status 86 and says
// which request was refused; unwind mode returns the panic error with nothing
// leaked.  Neither may take the machine's memory.  Smaller limits on uf20-01
// refuse the first or a later request of an ordinary run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/runtime/host_allocator.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

std::string write_file(const tests::TempFolder& folder, const std::string& name, const std::string& text) {
  const std::string path = folder.file(name);
  std::ofstream(path) << text;
  return path;
}

struct ToolCase {
  std::string name;
  std::string cnf;  // "terabyte" or a SATLIB file below the shared folder
  std::vector<std::string> options;
  int exit_status;
  std::string outcome;                                        // of the JSON report; empty when the run prints no JSON
  std::string result;                                         // "ok", "error" or empty
  std::size_t solutions = 0;                                  // recorded before the call returned
  std::string refused = "1000000000000 bytes (alignment 1)";  // the request that exit mode names
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class SatHostMemoryLimit : public testing::TestWithParam<ToolCase> {};

TEST_P(SatHostMemoryLimit, RefusalIsReportedOrContained) {
  const ToolCase& c = GetParam();
  const tests::TempFolder temp("brenmar-hardening");
  const std::string cnf = c.cnf == "terabyte" ? write_file(temp, "terabyte.cnf", "p cnf 1000000000000 0\n")
                                              : std::string(BRENMAR_SHARED_DIR) + "/data/satlib/" + c.cnf;
  std::vector<std::string> arguments = {"solve", "--cnf", cnf};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const tests::ToolRun run = tests::run_program(BRENMAR_SAT_HOST_PATH, arguments);

  EXPECT_EQ(run.term_signal, 0) << run.err;
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  if (c.exit_status == host::kAllocFailureExitStatus) {
    EXPECT_NE(run.err.find("request for " + c.refused + " was refused"), std::string::npos) << run.err;
  }
  if (c.outcome.empty()) return;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report.at("outcome"), c.outcome);
  if (c.result.empty()) return;
  EXPECT_EQ(report.at("result"), c.result);
  EXPECT_EQ(report.at("leaked_blocks"), 0);
  EXPECT_EQ(report.at("ledger_violations"), 0);
  if (c.result == "error") EXPECT_EQ(report.at("error"), BRENMAR_PANIC_MESSAGE);
  EXPECT_EQ(report.at("solutions").size(), c.solutions);
}

const std::vector<std::string> kTightLimit = {"--memory-limit", "1000000"};

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SatHostMemoryLimit,
    testing::Values(
        ToolCase{"ExitModeEndsTheCall", "terabyte", with(kTightLimit, {"--json"}), 86, "allocation_failure", ""},
        ToolCase{"ExitModeEndsTheToolInProcess", "terabyte", with(kTightLimit, {"--in-process"}), 86, "", ""},
        ToolCase{"UnwindModeGivesThePanicError", "terabyte",
                 with(kTightLimit, {"--on-alloc-failure", "unwind", "--json"}), 0, "completed", "error"},
        ToolCase{"UnwindModeInProcess", "terabyte",
                 with(kTightLimit, {"--on-alloc-failure", "unwind", "--json", "--in-process"}), 0, "completed",
                 "error"},
        // Below the 20 bytes of the all-false solution and above the few bytes
        // of the panic error, which containment must still be able to make.
        ToolCase{"ExitModeBeforeTheFirstRecording",
                 "uf20-91/uf20-01.cnf",
                 {"--memory-limit", "16", "--on-alloc-failure", "exit", "--json"},
                 86,
                 "allocation_failure",
                 "",
                 0,
                 "20 bytes (alignment 1)"},
        ToolCase{"UnwindModeBeforeTheFirstRecording",
                 "uf20-91/uf20-01.cnf",
                 {"--memory-limit", "16", "--on-alloc-failure", "unwind", "--json"},
                 0,
                 "completed",
                 "error",
                 0},
        // Room for the all-false solution, not for the copy of the clauses.
        ToolCase{"UnwindModeAfterTheFirstRecording",
                 "uf20-91/uf20-01.cnf",
                 {"--memory-limit", "600", "--on-alloc-failure", "unwind", "--json"},
                 0,
                 "completed",
                 "error",
                 1},
        ToolCase{"RoomyLimitChangesNothing",
                 "uf20-91/uf20-01.cnf",
                 {"--memory-limit", "1000000", "--on-alloc-failure", "unwind", "--json"},
                 0,
                 "completed",
                 "ok",
                 2}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

}  // namespace
