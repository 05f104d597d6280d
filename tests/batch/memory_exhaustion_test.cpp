// Batches whose challenges exhaust memory, through the real tool under an
// address-space limit (prlimit --as), so that a regression is refused by the
// kernel instead of taking the machine down.  Not run under the sanitizers,
// whose shadow memory needs far more address space than the limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::json;

const std::string kPrlimit = "/usr/bin/prlimit";

class MemoryExhaustion : public testing::Test {
 protected:
  // sat-host with at most `bytes` of address space per process.
  tests::ToolRun limited(const std::string& bytes, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--as=" + bytes, "--", BRENMAR_SAT_HOST_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return tests::run_program(kPrlimit, all);
  }

  std::map<std::uint64_t, Json> lines(const std::string& file) {
    std::map<std::uint64_t, Json> indexed;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) {
      const Json line = Json::parse(text);
      indexed[line["index"].get<std::uint64_t>()] = line;
    }
    return indexed;
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  tests::TempFolder temp_{"memory_exhaustion"};
  std::string folder_ = temp_.path().string();
};

// A challenge of 2^32 - 1 clauses per 1000 variables needs about 2 GB to
// build: more than the limit.  Its runs get failure lines of their own and
// the batch, with its summary, goes on.
TEST_F(MemoryExhaustion, AChallengeTooBigToBuildCostsOnlyItsOwnRuns) {
  const std::string out = path("mix.jsonl");
  const auto run = limited("3000000000", {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--track",
                                          "num_variables=50,clauses_to_variables_permille=4000", "--track",
                                          "num_variables=20,clauses_to_variables_permille=4294967295", "--seeds", "3",
                                          "--jobs", "2", "--out", out});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("total: 6 runs, 3 solved, 0 out of fuel, 3 failed"), std::string::npos) << run.out;
  const auto indexed = lines(out);
  ASSERT_EQ(indexed.size(), 6u);
  for (const auto& [index, line] : indexed) {
    if (index < 3) {
      EXPECT_EQ(line["outcome"], "completed");
      continue;
    }
    EXPECT_EQ(line["outcome"], "crashed");
    EXPECT_EQ(line["num_variables"], 20);
    EXPECT_EQ(line["failure"].get<std::string>().rfind("the host could not build the challenge: ", 0), 0u)
        << line["failure"];
    // The same keys as a completed line.
    std::vector<std::string> keys, completed_keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    for (const auto& item : indexed.at(0).items()) completed_keys.push_back(item.key());
    EXPECT_EQ(keys, completed_keys);
  }
}

// A 22-byte header asks for 200 million variables, about 10 GB of solver
// state: the default cap refuses it (long before the address-space limit
// would), so the run ends as allocation_failure on any machine.
TEST_F(MemoryExhaustion, TheDefaultCapRefusesAHugeHeader) {
  const std::string cnf = path("huge.cnf");
  std::ofstream(cnf) << "p cnf 200000000 0\n";
  const auto solve = limited("8000000000", {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf});
  EXPECT_EQ(solve.exit_status, 86) << solve.err;
  EXPECT_NE(solve.err.find("was refused (it would pass the memory limit of 4294967296 live bytes)"), std::string::npos)
      << solve.err;
  EXPECT_NE(solve.err.find("allocation ended the call (exit status 86); solutions: 1 recorded"), std::string::npos)
      << solve.err;
}

// 2^64 - 1 seeds: the plan is produced run by run, so the batch starts at
// once within 1 GB and runs until stopped (SIGTERM after two seconds).
TEST_F(MemoryExhaustion, APlanOfTwoToThe64RunsStartsAndStops) {
  const std::string out = path("endless.jsonl");
  const auto run = tests::run_program("/usr/bin/timeout", {"--preserve-status",
                                                           "-s",
                                                           "TERM",
                                                           "2",
                                                           kPrlimit,
                                                           "--as=1000000000",
                                                           "--",
                                                           BRENMAR_SAT_HOST_PATH,
                                                           "bench",
                                                           "--module",
                                                           BRENMAR_MODULE_PATH,
                                                           "--progress",
                                                           "none",
                                                           "--track",
                                                           "num_variables=20,clauses_to_variables_permille=3000",
                                                           "--seeds",
                                                           "18446744073709551615",
                                                           "--shard",
                                                           "1/7",
                                                           "--jobs",
                                                           "2",
                                                           "--out",
                                                           out});
  EXPECT_EQ(run.exit_status, 143) << run.out << run.err;
  EXPECT_NE(run.out.find("shard 1/7 (challenge i of the batch is in shard i mod 7): 2635249153387078802 challenge(s)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("stopped by a signal: "), std::string::npos) << run.out;
  const auto indexed = lines(out);
  ASSERT_FALSE(indexed.empty());
  for (const auto& [index, line] : indexed) EXPECT_EQ(index % 7, 1u);
}

// generate runs the generator in the tool itself: a refusal there is the
// tool's own, and no partial file is left.
TEST_F(MemoryExhaustion, GenerateNamesItsOwnRefusedAllocation) {
  const std::string cnf = path("big.cnf");
  const auto run = limited("1000000000", {"generate", "--seed", std::string(64, '0'), "--track",
                                          "num_variables=20,clauses_to_variables_permille=4294967295", "-o", cnf});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("sat-host: generate: cannot generate the instance: out of memory (the generator's request"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("module"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(cnf));
}

// Every input is bounded, whatever its form or where it came from.
//
// A certificate of a kilobyte whose generated_track asks for 10^7 variables
// at 30 clauses each (some 14 GB to build) is refused from its declared size
// before anything is built, under the default bound and under one set lower
// with --memory-limit.
TEST_F(MemoryExhaustion, ACertificateAskingForAHugeChallengeIsRefusedBeforeAnythingIsBuilt) {
  const auto generated =
      limited("3000000000", {"generate", "--seed", std::string(64, '7'), "--track",
                             "num_variables=20,clauses_to_variables_permille=4000", "-o", path("small.cnf")});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  const auto made = limited("3000000000", {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", path("small.cnf"),
                                           "--certificate-out", path("small.json")});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  Json certificate;
  std::ifstream(path("small.json")) >> certificate;
  Json huge = certificate;
  huge["generated_track"] = "num_variables=10000000,clauses_to_variables_permille=30000";
  huge["num_variables"] = 10000000;
  huge["num_clauses"] = 300000000;
  std::ofstream(path("huge.json")) << huge.dump();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the default bound",
       {"--certificate", path("huge.json")},
       "the certificate's challenge (10000000 variables, 300000000 clauses) would need about"},
      {"a bound set lower",
       {"--certificate", path("small.json"), "--memory-limit", "1000"},
       "more than the bound of 1000 bytes; nothing was built (--memory-limit raises the bound)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"verify", "--module", BRENMAR_MODULE_PATH};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto run = limited("2000000000", arguments);
    EXPECT_EQ(run.exit_status, 2) << c.name << run.out << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << run.err;
  }
  const auto within = limited("2000000000", {"verify", "--module", BRENMAR_MODULE_PATH, "--certificate",
                                             path("small.json"), "--memory-limit", "100000000"});
  EXPECT_EQ(within.exit_status, 0) << within.out << within.err;
}

// A plain input is held to the input cap as a decompressed one is: the cap
// allows exactly its size and refuses one byte more, naming the file.
TEST_F(MemoryExhaustion, APlainInputBeyondTheInputCapIsRefusedNamingIt) {
  std::string text = "p cnf 1 1\n" + std::string(2000000, '\n') + "1 0\n";
  std::ofstream(path("padded.cnf")) << text;
  const std::string size = std::to_string(text.size());
  const std::string one_less = std::to_string(text.size() - 1);
  for (const char* option : {"--max-input-bytes", "--max-decompressed-bytes"}) {
    const auto refused =
        limited("2000000000", {"solve", "--module", BRENMAR_MODULE_PATH, path("padded.cnf"), option, one_less});
    EXPECT_EQ(refused.exit_status, 2) << option << refused.out << refused.err;
    EXPECT_NE(refused.err.find(path("padded.cnf")), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("more than the limit of " + one_less + " bytes (raise it with --max-input-bytes)"),
              std::string::npos)
        << refused.err;
    const auto allowed =
        limited("2000000000", {"solve", "--module", BRENMAR_MODULE_PATH, path("padded.cnf"), option, size});
    EXPECT_EQ(allowed.exit_status, 0) << option << allowed.out << allowed.err;
  }
}

// A model's v lines are streamed from the recording, and an s line comes
// before them whatever the size.
TEST_F(MemoryExhaustion, CompetitionOutputStreamsTheModelAfterItsSLine) {
  std::ofstream(path("wide.cnf")) << "p cnf 2000000 0\n";
  const auto run =
      limited("2000000000", {"solve", "--module", BRENMAR_MODULE_PATH, path("wide.cnf"), "--format", "competition"});
  EXPECT_EQ(run.exit_status, 10) << run.err;
  const std::size_t s_line = run.out.find("\ns SATISFIABLE\nv -1 -2 ");
  ASSERT_NE(s_line, std::string::npos) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find(" -2000000 0\n", s_line), std::string::npos);
  EXPECT_EQ(run.out.back(), '\n');
}

// In a bench, a file that cannot be read (beyond the input cap, or no
// DIMACS) gets failure lines for its own runs, naming it, while the rest run.
TEST_F(MemoryExhaustion, AnUnreadableFileCostsOnlyItsOwnRuns) {
  std::filesystem::create_directory(path("cnfs"));
  std::filesystem::copy_file(std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/satlib-uf20-01.cnf",
                             path("cnfs/a.cnf"));
  std::ofstream(path("cnfs/b.cnf")) << "p cnf 1 1\n" << std::string(2000000, '\n') << "1 0\n";
  std::ofstream(path("cnfs/c.cnf")) << "not a formula\n";
  const auto run =
      limited("3000000000", {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--cnf-dir", path("cnfs"),
                             "--seeds", "2", "--max-input-bytes", "1000000", "--out", path("r.jsonl")});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("total: 6 runs, 2 solved, 0 out of fuel, 4 failed"), std::string::npos) << run.out;
  const auto indexed = lines(path("r.jsonl"));
  ASSERT_EQ(indexed.size(), 6u);
  for (const auto& [index, line] : indexed) {
    if (index < 2) {
      EXPECT_EQ(line["outcome"], "completed");
      continue;
    }
    EXPECT_EQ(line["outcome"], "crashed");
    const std::string failure = line["failure"].get<std::string>();
    EXPECT_EQ(
        failure.rfind("the host could not read the challenge: " + path(index < 4 ? "cnfs/b.cnf" : "cnfs/c.cnf"), 0), 0u)
        << failure;
    if (index < 4) EXPECT_NE(failure.find("more than the limit of 1000000 bytes"), std::string::npos) << failure;
  }
  const auto report = tests::run_program(BRENMAR_SAT_HOST_PATH, {"report", path("r.jsonl")});
  EXPECT_EQ(report.exit_status, 0) << report.err;
}

}  // namespace
