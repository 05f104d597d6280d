// What sat-host measures of each run's process and how it limits one,
// through the real binary: the kernel's CPU and memory figures in the JSON
// report, and --timeout ending a long run as timed_out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/model/sha256.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

// Runs the tool and reads back the parts of its report that describe the run itself: process
// figures, the time limit's outcome, and how the report was made. The tests share no fixture; each
// starts its own runs and parses the JSON from standard output. Runs with --in-process serve as
// the contrast, since they have no child to measure or kill. Comparisons between separate runs
// rely on the module giving the same recordings for the same input.
const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";

TEST(SatHostResources, TheReportCarriesTheChildsCpuAndResidentSet) {
  const tests::ToolRun run = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", kUf20});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const json report = json::parse(run.out);
  for (const char* key : {"user_seconds", "system_seconds"}) {
    // Stops the test on a null or missing figure, on which get<double>() would throw.
    ASSERT_TRUE(report[key].is_number()) << key << ": " << report.dump();
    EXPECT_GE(report[key].get<double>(), 0.0);
  }
  ASSERT_TRUE(report["max_rss_bytes"].is_number_unsigned());
  // At least the pages of the tool the child was forked from: more than a megabyte.
  EXPECT_GT(report["max_rss_bytes"].get<std::uint64_t>(), std::uint64_t{1} << 20);

  // Without a child there is no separate process to measure, so the figures must be null and not
  // the tool's own.
  const json in_process =
      json::parse(tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", "--in-process", kUf20}).out);
  EXPECT_TRUE(in_process["user_seconds"].is_null());
  EXPECT_TRUE(in_process["max_rss_bytes"].is_null());
}

TEST(SatHostResources, TimeoutKillsALongRunAndSaysSo) {
  const tests::TempFolder temp("sat-host-timeout");
  const std::string path = temp.file("large.cnf");
  const tests::ToolRun generated =
      tests::run_sat_host({"generate", "--seed-number", "1", "--track",
                           "num_variables=200000,clauses_to_variables_permille=4200", "-o", path});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  const tests::ToolRun run =
      tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", path, "--timeout", "0.2"});
  const tests::ToolRun plain =
      tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, path, "--timeout", "0.2"});
  const tests::ToolRun competition = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, path, "--timeout", "0.2", "--format", "competition"});

  EXPECT_EQ(run.exit_status, 124) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["outcome"], "timed_out");
  EXPECT_NE(report["failure"].get<std::string>().find("time limit of 0.2 s"), std::string::npos) << report["failure"];
  EXPECT_LT(report["seconds"].get<double>(), 5.0);
  EXPECT_TRUE(report["fuel_used"].is_null());
  EXPECT_LE(report["solutions"].size(), 1u) << "at most the all-false recording comes before the kill";

  EXPECT_EQ(plain.exit_status, 124);
  EXPECT_NE(plain.err.find("time limit"), std::string::npos) << plain.err;
  EXPECT_EQ(competition.exit_status, 0);
  EXPECT_NE(competition.out.find("c outcome timed_out"), std::string::npos) << competition.out;
  EXPECT_NE(competition.out.find("\ns UNKNOWN\n"), std::string::npos) << competition.out;
}

TEST(SatHostResources, TimeoutMustBeAPositiveNumberOfSeconds) {
  for (const std::string bad : {"0", "-1", "soon", "nan", "1 s", "1sec", "1e3", "0ms", "0.005", "1e-10", "5ms"}) {
    const tests::ToolRun run = tests::run_sat_host({"solve", kUf20, "--timeout", bad});
    EXPECT_EQ(run.exit_status, 2) << bad;
    EXPECT_NE(run.err.find("--timeout"), std::string::npos) << run.err;
  }
  EXPECT_EQ(tests::run_sat_host({"solve", kUf20, "--timeout", "1", "--in-process"}).exit_status, 2);
}

}  // namespace

namespace {

// Every report says how it was made, and keeps a digest of each recording
// whatever text it keeps.
TEST(SatHostProvenance, ReportsNameTheToolModuleMachineTimeAndCommand) {
  const tests::ToolRun version = tests::run_sat_host({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("sat-host 0.1.0 (", 0), 0u) << version.out;

  const tests::ToolRun all = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", kUf20});
  const json report = json::parse(all.out);
  // tool_version is the --version line without the tool's name and the newline.
  EXPECT_EQ("sat-host " + report["tool_version"].get<std::string>() + "\n", version.out);
  // The digest is taken beside the child's call, or after the call in process.
  const std::string module_sha256 = host::sha256_file_hex(BRENMAR_MODULE_PATH);
  EXPECT_EQ(report["module_sha256"], module_sha256);
  const json in_process =
      json::parse(tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", kUf20, "--in-process"}).out);
  EXPECT_EQ(in_process["module_sha256"], module_sha256);
  EXPECT_FALSE(report["host"].get<std::string>().empty());
  // regex_match covers the whole string, so fractions of a second or an offset in place of Z would
  // fail.
  EXPECT_TRUE(std::regex_match(report["started_at"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
      << report["started_at"];
  EXPECT_EQ(report["command_line"],
            std::string(BRENMAR_SAT_HOST_PATH) + " solve --module " + BRENMAR_MODULE_PATH + " --json " + kUf20);

  const auto& solutions = report["solutions"];
  // One digest for each recording; the size is asserted because the loop below uses the digests as
  // its reference.
  ASSERT_EQ(report["solution_sha256"].size(), solutions.size());
  // "last" keeps one recording's text and "none" keeps no text, while the list of digests must
  // equal the full run's in both cases.
  for (const auto& [kept, count] : {std::pair{"last", std::size_t{1}}, std::pair{"none", std::size_t{0}}}) {
    const json trimmed = json::parse(
        tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json", kUf20, "--solutions", kept}).out);
    EXPECT_EQ(trimmed["solutions"].size(), count) << kept;
    if (count == 1) EXPECT_EQ(trimmed["solutions"][0], solutions.back());
    EXPECT_EQ(trimmed["solution_sha256"], report["solution_sha256"]) << kept;
  }
}

TEST(SatHostProvenance, ArgumentsAreQuotedAsAShellReadsThem) {
  const std::string odd = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/../uf20-91/uf20-01.cnf";
  // The text mixes both kinds of quote. Only the command line is examined, so it does not matter
  // whether the module accepts the text.
  const json report = json::parse(tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--json",
                                                       "--hyperparameters", "{\"a\": 'b'}", odd})
                                      .out);
  // Inside single quotes a shell has no escape, so each ' is written as '\'': close, an escaped
  // quote, reopen. {"a": 'b'} thus becomes '{"a": '\''b'\''}'.
  EXPECT_NE(report["command_line"].get<std::string>().find(" --hyperparameters '{\"a\": '\\''b'\\''}' "),
            std::string::npos)
      << report["command_line"];
}

}  // namespace
