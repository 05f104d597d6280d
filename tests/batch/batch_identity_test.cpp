// The batch identity on every result line, through the real tool: what
// changes a run's result changes it, how the batch is carried out does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/batch/result_files.hpp"

namespace {

using Json = nlohmann::json;

const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kHard = "num_variables=30,clauses_to_variables_permille=4300";

// One change to the base batch, and whether the batch id must survive it. same_batch defaults to
// false, so a case that keeps the id has to say so.
struct Variation {
  std::string name;
  std::map<std::string, std::string> options;  // replacing or adding to the base batch's options
  // A map holds one value per option, so a second --track or a flag without a value, such as
  // --no-times, has to go here.
  std::vector<std::string> more;               // further arguments
  bool same_batch = false;

  friend void PrintTo(const Variation& entry, std::ostream* out) { *out << entry.name; }
};

// The parameter comes in through WithParamInterface because ResultFilesTest is already a
// GoogleTest fixture; TestWithParam would add a second testing::Test base.
class BatchIdentityTest : public tests::ResultFilesTest, public testing::WithParamInterface<Variation> {
 protected:
  // The batch id and batch_runs of every line of a bench run; a test
  // failure unless all lines agree.
  std::pair<std::string, std::uint64_t> identity(const std::map<std::string, std::string>& options,
                                                 const std::vector<std::string>& more, const std::string& name) {
    std::vector<std::string> arguments = more;
    for (const auto& [option, value] : options) arguments.insert(arguments.end(), {option, value});
    // The name gives each run of the tool its own result file, so the base and the varied batch of
    // one test do not meet in one file.
    arguments.insert(arguments.end(), {"--out", path(name + ".jsonl")});
    const auto run = bench(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto lines = tests::read_result_lines(path(name + ".jsonl"));
    // front() on an empty vector is undefined, so the method leaves here. ASSERT macros need a
    // function returning void, hence ADD_FAILURE and an empty result.
    if (lines.empty()) {
      ADD_FAILURE() << "no result lines";
      return {};
    }
    for (const Json& line : lines) {
      EXPECT_EQ(line["batch_id"], lines.front()["batch_id"]);
      EXPECT_EQ(line["batch_runs"], lines.front()["batch_runs"]);
    }
    const std::string id = lines.front()["batch_id"].get<std::string>();
    EXPECT_EQ(id.size(), 64u);
    // The line break in the searched text makes sure the printed id ends there, with nothing added
    // to it.
    EXPECT_NE(run.out.find("batch id: " + id + "\n"), std::string::npos) << run.out;
    return {id, lines.front()["batch_runs"].get<std::uint64_t>()};
  }
};

TEST_P(BatchIdentityTest, ChangesExactlyWithWhatChangesResults) {
  const std::map<std::string, std::string> base = {{"--track", kEasy}, {"--seeds", "4"}, {"--jobs", "1"}};
  std::map<std::string, std::string> varied = base;
  // Assignment replaces an option the base has (--jobs 1 becomes --jobs 3) and adds one it lacks
  // (--fuel).
  for (const auto& [option, value] : GetParam().options) varied[option] = value;
  std::vector<std::string> more = GetParam().more;
  for (std::string& argument : more) {
    // The parameters are built outside any fixture, where path() cannot be called, so the case
    // carries this marker and the test puts the real path in its place.
    if (argument != "MODULE_COPY") continue;
    // The same module with one byte more: another file digest.
    argument = path("copy.so");
    std::filesystem::copy_file(BRENMAR_MODULE_PATH, argument);
    // The lengthened copy must still run as a module, since identity() expects bench to exit with
    // 0.
    tests::write_file(argument, tests::read_file(argument) + '\0');
  }
  const auto [base_id, base_runs] = identity(base, {}, "base");
  const auto [id, runs] = identity(varied, more, "varied");
  EXPECT_EQ(base_runs, 4u);
  // batch_runs is compared only when the batch should be the same. Among the other cases it may
  // stay (another fuel budget keeps 4 runs) or change (5 seeds make 5), so only the id must
  // differ.
  if (GetParam().same_batch) {
    EXPECT_EQ(id, base_id);
    EXPECT_EQ(runs, base_runs);
  } else {
    EXPECT_NE(id, base_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchIdentityTest,
    testing::Values(Variation{"MoreJobs", {{"--jobs", "3"}}, {}, true},
                    Variation{"AShard", {{"--shard", "1/3"}}, {}, true}, Variation{"NoTimes", {}, {"--no-times"}, true},
                    Variation{"FuelBudget", {{"--fuel", "1000000"}}, {}, false},
                    Variation{"BaseSeed", {{"--base-seed", "01"}}, {}, false},
                    Variation{"SeedsPerTrack", {{"--seeds", "5"}}, {}, false},
                    Variation{"AnotherTrack", {}, {"--track", kHard}, false},
                    Variation{"HyperparameterText", {{"--hyperparameters", "{}"}}, {}, false},
                    Variation{"MemoryLimit", {{"--memory-limit", "1000000"}}, {}, false},
                    Variation{"AllocationFailureMode", {{"--on-alloc-failure", "unwind"}}, {}, false},
                    Variation{"ModuleFile", {}, {"--module", "MODULE_COPY"}, false},
                    Variation{"CpuLimit", {{"--cpu-limit", "100"}}, {}, false},
                    Variation{"RssLimit", {{"--rss-limit", "8Gi"}}, {}, false},
                    Variation{"RunLimitScope", {{"--limit-scope", "run"}}, {}, false},
                    Variation{"CallLimitScopeAsByDefault", {{"--limit-scope", "call"}}, {}, true},
                    Variation{"Pinned", {}, {"--pin"}, true},
                    Variation{"RunIsolation", {{"--isolate", "run"}}, {}, true},
                    Variation{"WorkerIsolation", {{"--isolate", "worker"}}, {}, true}),
    [](const auto& info) { return info.param.name; });

class FileBatchIdentityTest : public tests::ResultFilesTest {};

// Files count by name and content, so the same files in another folder (or
// mounted elsewhere on another machine) are the same batch.
TEST_F(FileBatchIdentityTest, CountsFilesByNameAndContentNotByFolder) {
  const std::string uf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";
  ASSERT_TRUE(std::filesystem::exists(uf20)) << "missing shared data " << uf20;
  for (const char* folder : {"a", "b"}) {
    std::filesystem::create_directory(path(folder));
    std::filesystem::copy_file(uf20, path(folder) + "/uf20-01.cnf");
  }
  const auto id_of = [&](const std::string& folder) {
    const std::string out = path(folder + ".jsonl");
    // --force is needed because folder b is run twice, and the second run writes over the b.jsonl
    // of the first.
    const auto run = bench({"--cnf-dir", path(folder), "--out", out, "--force"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return tests::read_result_lines(out).at(0)["batch_id"].get<std::string>();
  };
  const std::string first = id_of("a");
  EXPECT_EQ(id_of("b"), first);
  // A DIMACS comment line leaves the formula as it was, so the new id shows that the file's bytes
  // count and not the clauses read from it.
  tests::write_file(path("b/uf20-01.cnf"), "c one more comment\n" + tests::read_file(uf20));
  EXPECT_NE(id_of("b"), first);
}

}  // namespace
