// sat-host solve, demo and usage errors, through the real binary loading the
// real metered module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenmar/module_abi.h"
#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

// Runs the tool and checks its exit status, both output streams and the fields of its JSON report.
// solve_json is the common path: it adds the module and --json, runs the tool and parses the
// report, and expect_clean_ledger then checks what the module left behind. TempFiles holds the
// files a test writes and deletes them at its end. A status of 2 stands for input refused by the
// tool, while an error from the module itself still ends with 0 and appears in the report. The
// usage table at the end covers the refusals, one case for each.
const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";

// A file in the test's temporary folder, removed with the fixture.
class TempFiles : public testing::Test {
 protected:
  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = temp_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  tests::TempFolder temp_{"sat_host_test"};
};

// Does not judge the exit status: a caller that cares passes run_out and checks it there.
json solve_json(const std::vector<std::string>& extra, tests::ToolRun* run_out = nullptr) {
  std::vector<std::string> arguments = {"solve", "--module", BRENMAR_MODULE_PATH, "--json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const tests::ToolRun run = tests::run_sat_host(arguments);
  // Copied before parsing, so the caller has the streams and status even when the report cannot be
  // read.
  if (run_out != nullptr) *run_out = run;
  // Bad output gives a discarded value and not an exception; the failure is recorded with the text
  // the tool printed.
  const json report = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << "not one JSON object: " << run.out << run.err;
  return report;
}

// Also used after runs that end in a panic error, where the module must have returned its blocks
// just the same.
void expect_clean_ledger(const json& report) {
  EXPECT_EQ(report["ledger_violations"], 0);
  EXPECT_EQ(report["leaked_blocks"], 0);
}

TEST(SatHostSolve, SatlibFileRecordsAllFalseFirst) {
  tests::ToolRun run;
  const json report = solve_json({"--cnf", kUf20}, &run);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(report["module"], BRENMAR_MODULE_PATH);
  EXPECT_EQ(report["num_variables"], 20);
  EXPECT_EQ(report["num_clauses"], 91);
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_EQ(report["result"], "ok");
  EXPECT_TRUE(report["error"].is_null());
  ASSERT_GE(report["solutions"].size(), 1u);
  EXPECT_EQ(report["solutions"][0], std::string(20, '0'));
  // All-false leaves some clause of uf20-01 unsatisfied, so `satisfies` speaks of a later solution.
  EXPECT_EQ(report["satisfies"], report["solutions"].size() > 1);
  EXPECT_GT(report["fuel_used"].get<std::int64_t>(), 0);
  EXPECT_EQ(report["fuel_used"].get<std::int64_t>() + report["fuel_remaining"].get<std::int64_t>(),
            report["fuel_budget"].get<std::int64_t>());
  EXPECT_TRUE(report["runtime_signature"].is_number_unsigned());
  EXPECT_EQ(report["curr_memory_usage"], 0);
  expect_clean_ledger(report);
  // The host's phases, each timed; the fork, the call and the wait hold the run's own seconds.
  const json& phases = report["phase_seconds"];
  for (const char* phase : {"start", "parse", "read", "load", "layout", "fork", "call", "wait", "unload", "report"}) {
    ASSERT_TRUE(phases.contains(phase)) << phases;
    EXPECT_GE(phases[phase].get<double>(), 0.0) << phase;
  }
  // The run's seconds are timed from just before the fork to the child's reaping.
  EXPECT_GE(phases["fork"].get<double>() + phases["call"].get<double>() + phases["wait"].get<double>(),
            report["seconds"].get<double>());
}

TEST_F(TempFiles, HugeHeaderGivesThePanicError) {
  tests::ToolRun run;
  // The header's count is 2^63, one more than a signed 64-bit integer holds, so the report has to
  // carry it as unsigned. The header itself is accepted; it is the module that fails on it.
  const json report = solve_json({"--cnf", write_file("huge.cnf", "p cnf 9223372036854775808 0\n")}, &run);
  // The call came back, if with an error, so the outcome is "completed" and the tool ends with 0.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(report["num_variables"].get<std::uint64_t>(), std::uint64_t{1} << 63);
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_EQ(report["result"], "error");
  EXPECT_EQ(report["error"], BRENMAR_PANIC_MESSAGE);
  // The failure comes before the first recording, so not even the all-false one is there.
  EXPECT_TRUE(report["solutions"].empty());
  EXPECT_EQ(report["satisfies"], false);
  EXPECT_EQ(tests::count_lines(run.err), 1u) << run.err;
  expect_clean_ledger(report);
}

// The module prints the signature and ends its process with 87; the tool
// reports it and ends with 87 itself, printing the line verbatim without --json.
TEST(SatHostSolve, OneUnitOfFuelRunsOut) {
  tests::ToolRun run;
  const json report = solve_json({"--cnf", kUf20, "--fuel", "1"}, &run);
  EXPECT_EQ(run.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS);
  EXPECT_EQ(report["outcome"], "out_of_fuel");
  EXPECT_TRUE(report["result"].is_null());
  ASSERT_TRUE(report["runtime_signature"].is_number_unsigned()) << run.out;
  const std::string line =
      "\nRuntime signature: " + std::to_string(report["runtime_signature"].get<std::uint64_t>()) + "\n";
  EXPECT_EQ(report["module_stdout"], line);

  const tests::ToolRun plain =
      tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", kUf20, "--fuel", "1"});
  EXPECT_EQ(plain.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS);
  EXPECT_EQ(plain.out, line);
}

TEST_F(TempFiles, SeedComesFromTheFileUnlessGiven) {
  const std::string file_seed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string given = std::string(62, '0') + "ff";
  const std::string path = write_file("seeded.cnf", "c seed " + file_seed + "\np cnf 2 1\n1 -2 0\n");
  // In order of precedence: --seed beats the file's `c seed` comment, and with neither the seed is
  // 64 zeros.
  EXPECT_EQ(solve_json({"--cnf", path})["seed"], file_seed);
  EXPECT_EQ(solve_json({"--cnf", path, "--seed", given})["seed"], given);
  EXPECT_EQ(solve_json({"--cnf", kUf20})["seed"], std::string(64, '0'));
}

TEST_F(TempFiles, HyperparameterTextReachesTheModule) {
  // The spaces around {} show that surrounding blanks do not matter to the module.
  const json inline_text = solve_json({"--cnf", kUf20, "--hyperparameters", " {} "});
  EXPECT_EQ(inline_text["result"], "ok");
  // The buffer holding the text is to be released exactly once: 0 would be a leak, 2 a double
  // release.
  EXPECT_EQ(inline_text["text_buffer_releases"], 1);
  const json from_file = solve_json({"--cnf", kUf20, "--hyperparameters-file", write_file("hyper.json", "{}\n")});
  EXPECT_EQ(from_file["result"], "ok");
  EXPECT_EQ(from_file["solutions"], inline_text["solutions"]);
  tests::ToolRun run;
  // An array is valid JSON but not an object. The module turns it down, not the tool, so the
  // status stays 0 and the panic message is in the report.
  const json rejected = solve_json({"--cnf", kUf20, "--hyperparameters", "[1]"}, &run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(rejected["error"], BRENMAR_PANIC_MESSAGE);
  EXPECT_EQ(tests::count_lines(run.err), 1u) << run.err;
  expect_clean_ledger(rejected);
}

TEST(SatHostSolve, CallbackErrorsAreReleased) {
  const json plain = solve_json({"--cnf", kUf20});
  const json report = solve_json({"--cnf", kUf20, "--callback-errors"});
  EXPECT_EQ(report["result"], "ok");
  // Errors returned from the callback do not stop the run or change what it records.
  EXPECT_EQ(report["solutions"], plain["solutions"]);
  // One error is handed out for each recording, and the module must release each of them.
  EXPECT_EQ(report["callback_errors_released"], report["solutions"].size());
  expect_clean_ledger(report);
}

TEST_F(TempFiles, InvalidLiteralsReachTheModuleOnlyWhenAllowed) {
  // Literal 5 under a header of 3 variables. By default the tool refuses it while reading, so no
  // call is made.
  const std::string path = write_file("beyond.cnf", "p cnf 3 1\n5 0\n");
  tests::ToolRun refused;
  refused = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", path});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, path + ":2: parse error: the literal '5' names a variable beyond the header's 3\n");

  tests::ToolRun run;
  const json report = solve_json({"--cnf", path, "--allow-invalid-literals"}, &run);
  EXPECT_EQ(report["error"], BRENMAR_PANIC_MESSAGE);
  // The all-false recording for three variables comes before the panic and stays in the report.
  EXPECT_EQ(report["solutions"], json::array({"000"}));
  EXPECT_EQ(tests::count_lines(run.err), 1u) << run.err;
}

TEST(SatHostSolve, SummaryWithoutJson) {
  const tests::ToolRun run = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", kUf20});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("result     ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("20 variables, 91 clauses"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nprocess    user "), std::string::npos) << run.out;
}

TEST(SatHostSolve, InProcessCallReportsTheSame) {
  json isolated = solve_json({"--cnf", kUf20});
  json in_process = solve_json({"--cnf", kUf20, "--in-process"});
  // Figures that depend only on the module's work. Times are left out, as they vary from run to
  // run.
  for (const char* key : {"solutions", "fuel_used", "total_memory_usage", "max_memory_usage", "leaked_blocks"}) {
    EXPECT_EQ(isolated[key], in_process[key]) << key;
  }
}

// A run that exhausts its fuel in the tool's own process ends the tool inside
// the call; the JSON object and the competition's form still report it, as
// they do for the same run in a child.
class InProcessExhaustion : public testing::TestWithParam<std::string> {};

TEST_P(InProcessExhaustion, ReportsTheRunAsAChildDoes) {
  const std::vector<std::string> call = {"solve",  "--module", BRENMAR_MODULE_PATH, kUf20,
                                         "--fuel", "1000",     "--format",          GetParam()};
  std::vector<std::string> in_process = call;
  in_process.push_back("--in-process");
  const tests::ToolRun child = tests::run_sat_host(call);
  const tests::ToolRun own = tests::run_sat_host(in_process);
  EXPECT_EQ(own.exit_status, child.exit_status) << own.err;
  if (GetParam() == "json") {
    EXPECT_EQ(own.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS);
    const json isolated = json::parse(child.out);
    const json reported = json::parse(own.out);  // one object, the signature line inside it
    for (const char* key : {"outcome", "solutions", "runtime_signature", "module_stdout", "fuel_budget"}) {
      EXPECT_EQ(reported[key], isolated[key]) << key;
    }
    EXPECT_EQ(reported["outcome"], "out_of_fuel");
    return;
  }
  // Every line but the measured ones: the wall time, and the CPU time and
  // peak resident set that only a run's own process has.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("c wall time") && !line.starts_with("c cpu time") &&
          !line.starts_with("c peak resident set")) {
        kept.push_back(line);
      }
    }
    return kept;
  };
  EXPECT_EQ(lines(own.out), lines(child.out));
  EXPECT_TRUE(tests::count_lines(own.out) > 0 && own.out.find("\ns UNKNOWN\n") != std::string::npos) << own.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, InProcessExhaustion, testing::Values("json", "competition"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Generated files name their seed in a `c seed` comment, which solve reads.
TEST_F(TempFiles, GeneratedFileCarriesItsSeedIntoSolve) {
  // The first and last byte differ, so a seed written or read back in reverse byte order would not
  // match.
  const std::string seed = "a5" + std::string(60, '0') + "5a";
  // Reserves the path so that TearDown removes the generated file; generate overwrites the empty
  // one.
  const std::string path = write_file("generated.cnf", "");
  const tests::ToolRun generated = tests::run_sat_host(
      {"generate", "--seed", seed, "--track", "num_variables=30,clauses_to_variables_permille=4000", "-o", path});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  const json report = solve_json({"--cnf", path});
  EXPECT_EQ(report["seed"], seed);
  EXPECT_EQ(report["num_variables"], 30);
  // 30 variables at 4000 clauses per thousand variables: 30 * 4000 / 1000 = 120.
  EXPECT_EQ(report["num_clauses"], 120);
}

TEST_F(TempFiles, ChallengeFileAndSolutionFileRoundTrip) {
  const std::string seed = std::string(63, '0') + "7";
  const std::string challenge = write_file(
      "challenge.json", R"({"seed": ")" + seed + R"(", "num_variables": 3, "clauses": [[1, 2], [-1, 3], [2, -3]]})");
  const std::string solution = write_file("solution.txt", "");
  const json report = solve_json({"--challenge", challenge, "--solution-out", solution});
  EXPECT_EQ(report["seed"], seed);
  EXPECT_EQ(report["num_clauses"], 3);
  ASSERT_EQ(report["result"], "ok");
  const tests::ToolRun verified = tests::run_sat_host({"verify", "--challenge", challenge, "--solution", solution});
  EXPECT_EQ(verified.exit_status, report["satisfies"].get<bool>() ? 0 : 1) << verified.out << verified.err;
}

TEST_F(TempFiles, SolutionOutNeverReplacesAnInputFile) {
  const std::string cnf = write_file("input.cnf", "p cnf 2 1\n1 2 0\n");
  const std::string alias = temp_.file("alias.cnf");
  ASSERT_EQ(::symlink(cnf.c_str(), alias.c_str()), 0);
  for (const std::string& out : {cnf, alias}) {
    const tests::ToolRun run = tests::run_sat_host({"solve", "--cnf", cnf, "--solution-out", out});
    EXPECT_EQ(run.exit_status, 2) << out;
    EXPECT_NE(run.err.find("is the same file as --cnf " + cnf), std::string::npos) << run.err;
  }
  std::ifstream in(cnf);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "p cnf 2 1\n1 2 0\n");
}

// ./scripts/run.sh reruns the demo without a flag: it replaces its own files.
TEST(SatHostDemo, ReplacesTheFilesOfItsOwnFolderOnARerun) {
  const tests::TempFolder temp("sat_host_demo");
  const std::string folder = temp.path().string();
  std::ofstream(folder + "/results.jsonl") << "{\"from\": \"an earlier run\"}\n";
  const tests::ToolRun run = tests::run_sat_host({"demo", "--out-dir", folder, "--jobs", "4"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::ifstream in(folder + "/results.jsonl");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) ASSERT_EQ(line.find("an earlier run"), std::string::npos);
  EXPECT_EQ(lines, 31u * 50u);
}

TEST(SatHostDemo, SolvesTheBuiltInChallenge) {
  const tests::ToolRun run = tests::run_sat_host({"demo", "--single", "--module", BRENMAR_MODULE_PATH, "--json"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["result"], "ok");
  EXPECT_EQ(report["num_variables"], 5);
  // The built-in challenge has five variables, and its first recording is all-false too.
  EXPECT_EQ(report["solutions"][0], "00000");
}

// One command line that the tool must refuse. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits.
struct Usage {
  const char* name;
  std::vector<std::string> arguments;
  std::string error;  // a part of what the tool writes to standard error
};

class SatHostUsage : public testing::TestWithParam<Usage> {};

// "@BAD@" in a case stands for a malformed DIMACS file made for the test.
constexpr const char* kBadFile = "@BAD@";

TEST_P(SatHostUsage, ExitsWithTwoBeforeAnyCall) {
  const tests::TempFolder temp("sat_host_usage");
  const std::string bad_path = temp.file("bad.cnf");
  std::ofstream(bad_path) << "p cnf 2 1\n1 2 x 0\n";
  const auto substitute = [&bad_path](std::string text) {
    const auto at = text.find(kBadFile);
    return at == std::string::npos ? text : text.replace(at, std::string(kBadFile).size(), bad_path);
  };
  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) arguments.push_back(substitute(argument));
  const tests::ToolRun run = tests::run_sat_host(arguments);
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(substitute(GetParam().error)), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SatHostUsage,
    testing::Values(
        Usage{"NoSubcommand", {}, "A subcommand is required"},
        Usage{"UnknownSubcommand", {"frobnicate"}, "unknown subcommand 'frobnicate'"},
        Usage{"UnknownOption", {"solve", "--cnf", kUf20, "--fast"}, "--fast"},
        Usage{"MisspeltOptionNamesTheNearest",
              {"solve", kUf20, "--fule", "3"},
              "unknown option --fule; did you mean --fuel?"},
        Usage{"MisspeltBenchSeedNamesBoth", {"bench", "--seed", "00"}, "did you mean --seeds, --base-seed"},
        Usage{"TwoFiles", {"solve", kUf20, kUf20}, "not expected"},
        Usage{"NoChallenge", {"solve"}, "no challenge given"},
        Usage{"TwoChallenges", {"solve", "--cnf", kUf20, "--challenge", kUf20}, "excludes"},
        Usage{"ShortSeed", {"solve", "--cnf", kUf20, "--seed", "00ff"}, "expected 64 hex digits"},
        Usage{"NonHexSeed", {"solve", "--cnf", kUf20, "--seed", std::string(63, '0') + "g"}, "expected 64 hex digits"},
        Usage{"FuelNotANumber", {"solve", "--cnf", kUf20, "--fuel", "lots"}, "--fuel"},
        Usage{"FuelBeyond64Bits",
              {"solve", "--cnf", kUf20, "--fuel", "9223372036854775808"},
              "from 0 to 9223372036854775807"},
        Usage{"NegativeMemoryLimit",
              {"solve", "--cnf", kUf20, "--memory-limit=-1"},
              "expected a decimal integer from 0 to"},
        Usage{"BothHyperparameterSources",
              {"solve", "--cnf", kUf20, "--hyperparameters", "{}", "--hyperparameters-file", kUf20},
              "excludes"},
        Usage{"UnknownFailureMode", {"solve", "--cnf", kUf20, "--on-alloc-failure", "retry"}, "--on-alloc-failure"},
        Usage{"MissingCnfFile", {"solve", "--cnf", "/nonexistent.cnf"}, "/nonexistent.cnf: cannot read"},
        Usage{"MalformedCnfFile",
              {"solve", "--cnf", kBadFile},
              std::string(kBadFile) + ":2: parse error: unexpected character 'x'"},
        Usage{"MissingHyperparameterFile",
              {"solve", "--cnf", kUf20, "--hyperparameters-file", "/nonexistent.json"},
              "cannot read the hyperparameters file /nonexistent.json"},
        Usage{"MissingModule", {"solve", "--cnf", kUf20, "--module", "/nonexistent.so"}, "cannot load module"},
        Usage{"HelpOfMissingModule", {"help", "--module", "/nonexistent.so"}, "cannot load module"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A refusal is worded once, after the tool's name or the command's, whichever
// the message belongs to; its first line is checked whole.
struct Refusal {
  std::string name;
  std::vector<std::string> arguments;
  int exit_status;
  std::string first_line;  // of standard error
};

class SatHostRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SatHostRefusal, NamesTheCommandOnce) {
  const Refusal& c = GetParam();
  const tests::ToolRun run = tests::run_sat_host(c.arguments);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SatHostRefusal,
    testing::Values(
        Refusal{"Solve",
                {"solve"},
                2,
                "sat-host solve: no challenge given (use sat-host solve FILE, --cnf FILE or --challenge FILE)"},
        Refusal{
            "Verify", {"verify"}, 2, "sat-host verify: nothing to check (use --solution FILE or --certificate FILE)"},
        Refusal{"VerifyMissingChallenge",
                {"verify", "--cnf", "/nonexistent.cnf", "--solution", kUf20},
                2,
                "sat-host verify: /nonexistent.cnf: cannot read: No such file or directory"},
        Refusal{"Generate",
                {"generate", "--track", "num_variables=5,clauses_to_variables_permille=4000"},
                2,
                "sat-host generate: no seed given (use --seed HEX or --seed-number N)"},
        Refusal{"Report",
                {"report", "/nonexistent.jsonl"},
                2,
                "sat-host report: /nonexistent.jsonl: cannot open the result file"},
        Refusal{"Bench",
                {"bench", "--num-variables", "5"},
                2,
                "sat-host bench: a sweep needs both --num-variables and --ratios"},
        Refusal{"ModuleOfTheTool",
                {"solve", kUf20, "--module", "/nonexistent.so"},
                2,
                "sat-host: cannot load module /nonexistent.so: /nonexistent.so: cannot open shared object file: No "
                "such file or directory"},
        Refusal{"VerifyMalformedSolution",
                {"verify", "--cnf", kUf20, "--solution", kUf20},
                2,
                "sat-host verify: " + kUf20 + ":8: expected a line starting with c, s or v"}),
    [](const auto& info) { return info.param.name; });

// The help texts name the defaults the tool applies.
struct HelpDefault {
  std::string name;
  std::string command;
  std::string text;
};

class SatHostHelpDefault : public testing::TestWithParam<HelpDefault> {};

TEST_P(SatHostHelpDefault, NamesTheDefault) {
  const tests::ToolRun run = tests::run_sat_host({GetParam().command, "--help"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // CLI11 wraps the descriptions; compare with the spaces folded.
  const std::string folded = std::regex_replace(run.out, std::regex("\\s+"), " ");
  EXPECT_NE(folded.find(GetParam().text), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SatHostHelpDefault,
    testing::Values(HelpDefault{"MemoryLimit", "solve", "(default: 4 GiB, 4294967296)"},
                    HelpDefault{"DecompressedLimit", "verify", "(default 4294967296, 4 GiB)"},
                    HelpDefault{"AllocFailureStatus", "bench", "(exit, status 86)"},
                    HelpDefault{"TimeoutStatus", "solve", "(solve exits with status 124)"},
                    HelpDefault{"BenchIsolation", "bench", "a resident-set limit needs run (default: run)"},
                    HelpDefault{"DemoIsolation", "demo", "a resident-set limit needs run (default: run)"},
                    HelpDefault{"ReplayIsolation", "replay", "a resident-set limit needs run (default: run)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
