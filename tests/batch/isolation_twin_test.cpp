// The two ways a batch keeps its runs apart, through the real tool: the same
// batch run with `--isolate run` (a process per run) and `--isolate worker`
// (workers that call the module themselves, run after run) gives the same
// result lines, matched by index, key for key and in the same key order, but
// for the times, the resources and the provenance.  Lines of either form
// replay in agreement under the other, and certificates made as a worker
// makes its calls verify with the call in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;

// What may differ between the two forms of one run: how long it took and what
// it used, when and where it ran, and how it was isolated.
const std::set<std::string> kFormDependentKeys = {"seconds",       "phase_seconds", "user_seconds",   "system_seconds",
                                                  "max_rss_bytes", "started_at",    "run_started_at", "host",
                                                  "command_line",  "cpu",           "isolate"};

// For a run that a limit or a signal ended, how far it got before that is a
// matter of timing: its recordings (and what follows from them) are then
// compared as a prefix one of the other.
const std::set<std::string> kRecordingLists = {"solutions", "solution_sha256", "solution_texts", "invalid_solutions"};
const std::set<std::string> kFromRecordings = {"satisfies", "solved"};
const std::set<std::string> kEndedEarly = {"timed_out", "crashed"};

// Seconds of work a run: each limit the cases set ends it long before it
// would finish.
const std::string kLong = "num_variables=200000,clauses_to_variables_permille=4200";
// Milliseconds a run.
const std::string kEasy = "num_variables=20,clauses_to_variables_permille=3000";
const std::string kHard = "num_variables=30,clauses_to_variables_permille=4300";
const std::string kWide = "num_variables=100,clauses_to_variables_permille=4200";

const std::string kSatlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib";

// A tenth of a second a run.
std::string medium(int permille) {
  return "num_variables=10000,clauses_to_variables_permille=" + std::to_string(permille);
}

// In a case's arguments, the budget that half of its runs need at most: the
// median fuel of the same batch without a budget, so that in every build
// (the sanitized module spends more fuel) some runs complete and the others
// run out.
const std::string kMedianFuel = "MEDIAN_FUEL";

// `arguments` (of sat-host bench) with kMedianFuel replaced, from a first
// batch written into `folder`.
std::vector<std::string> with_median_fuel(std::vector<std::string> arguments, const std::string& folder) {
  const auto at = std::find(arguments.begin(), arguments.end(), kMedianFuel);
  if (at == arguments.end()) return arguments;
  std::vector<std::string> plain = {"bench", "--module", BRENMAR_MODULE_PATH,          "--progress",
                                    "none",  "--out",    folder + "/unbudgeted.jsonl", "--force"};
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (*it == "--fuel") {
      ++it;
      continue;
    }
    plain.push_back(*it);
  }
  const tests::ToolRun run = tests::run_sat_host(plain);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  std::vector<std::int64_t> fuel;
  for (const Json& line : tests::read_json_lines<Json>(folder + "/unbudgeted.jsonl")) {
    if (line["fuel_used"].is_number_integer()) fuel.push_back(line["fuel_used"].get<std::int64_t>());
  }
  EXPECT_FALSE(fuel.empty());
  std::sort(fuel.begin(), fuel.end());
  *at = fuel.empty() ? "1" : std::to_string(fuel[fuel.size() / 2]);
  return arguments;
}

struct TwinCase {
  const char* name;
  std::vector<std::string> bench;               // the arguments of sat-host bench
  std::set<std::string> kinds;                  // how its runs must end (run_kind), so that the case tests what it says
  std::vector<std::string> wrapper = {};        // a program the tool runs under (prlimit)
  bool replay = false;                          // whether each form's lines are replayed under the other
  std::vector<std::string> replay_inputs = {};  // what replay needs besides the lines
};

std::ostream& operator<<(std::ostream& out, const TwinCase& c) { return out << c.name; }

// How a run ended: its outcome, and whether the call returned an error.
std::string run_kind(const Json& line) {
  return line["outcome"].get<std::string>() + (line["error"].is_null() ? "" : " with error");
}

// The lines of a results file by their index.
std::map<std::uint64_t, Json> by_index(const std::string& file) {
  std::map<std::uint64_t, Json> lines;
  for (Json& line : tests::read_json_lines<Json>(file)) {
    const std::uint64_t index = line.at("index").get<std::uint64_t>();
    lines.emplace(index, std::move(line));
  }
  return lines;
}

std::vector<std::string> compared_keys(const Json& line) {
  std::vector<std::string> keys;
  for (const auto& item : line.items()) {
    if (kFormDependentKeys.count(item.key()) == 0) keys.push_back(item.key());
  }
  return keys;
}

bool is_prefix(const Json& shorter, const Json& longer) {
  if (!shorter.is_array() || !longer.is_array() || shorter.size() > longer.size()) return false;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// A sampled resident-set figure in a failure text is the sample's, not the
// run's: the limit it passed is what both forms must name.
std::string without_sampled_figure(const std::string& failure) {
  static const std::regex sampled("the resident set reached [0-9]+ bytes");
  return std::regex_replace(failure, sampled, "the resident set reached N bytes");
}

// Every difference between the lines of the two forms, one text each; none
// when they agree.
std::vector<std::string> differences(const std::map<std::uint64_t, Json>& run,
                                     const std::map<std::uint64_t, Json>& worker) {
  std::vector<std::string> found;
  for (const auto& [index, line] : run) {
    if (worker.count(index) == 0)
      found.push_back("index " + std::to_string(index) + ": no line under --isolate worker");
  }
  for (const auto& [index, other] : worker) {
    const std::string at = "index " + std::to_string(index) + ": ";
    const auto it = run.find(index);
    if (it == run.end()) {
      found.push_back(at + "no line under --isolate run");
      continue;
    }
    const Json& line = it->second;
    if (compared_keys(line) != compared_keys(other)) {
      found.push_back(at + "keys differ: run " + Json(compared_keys(line)).dump() + ", worker " +
                      Json(compared_keys(other)).dump());
      continue;
    }
    const bool ended_early = kEndedEarly.count(line.value("outcome", "")) != 0 && line["outcome"] == other["outcome"];
    for (const std::string& key : compared_keys(line)) {
      const Json& a = line[key];
      const Json& b = other[key];
      if (ended_early && kRecordingLists.count(key) != 0) {
        if (!is_prefix(a, b) && !is_prefix(b, a)) {
          found.push_back(at + key + ": neither is a prefix of the other: run " + a.dump() + ", worker " + b.dump());
        }
      } else if (ended_early && kFromRecordings.count(key) != 0) {
        // Follows from the recordings, compared above.
      } else if (key == "failure" && a.is_string() && b.is_string()) {
        if (without_sampled_figure(a.get<std::string>()) != without_sampled_figure(b.get<std::string>())) {
          found.push_back(at + key + ": run " + a.dump() + ", worker " + b.dump());
        }
      } else if (a != b) {
        found.push_back(at + key + ": run " + a.dump() + ", worker " + b.dump());
      }
    }
  }
  return found;
}

// A folder of the test's own, and replay in either form.
class TwinFolder {
 protected:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // replay of the results file `lines` under `form`, its challenge files
  // confined to `root`.
  static tests::ToolRun replay(const std::string& lines, const std::string& form, const std::string& root,
                               const std::vector<std::string>& inputs = {}) {
    std::vector<std::string> arguments = {"replay",     lines,  "--module",  BRENMAR_MODULE_PATH,
                                          "--progress", "none", "--jobs",    "2",
                                          "--root",     root,   "--isolate", form};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return tests::run_sat_host(arguments);
  }

  tests::TempFolder temp_{"isolation_twin"};
  std::string folder_ = temp_.path().string();
};

class IsolationTwin : public TwinFolder, public testing::TestWithParam<TwinCase> {
 protected:
  // The case's batch under one form; its lines by index.
  std::map<std::uint64_t, Json> bench(const std::string& form) {
    const TwinCase& c = GetParam();
    const std::string out = path(form + ".jsonl");
    std::vector<std::string> arguments = c.wrapper;
    arguments.insert(arguments.end(), {BRENMAR_SAT_HOST_PATH, "bench", "--module", BRENMAR_MODULE_PATH, "--progress",
                                       "none", "--isolate", form, "--out", out});
    if (std::find(c.bench.begin(), c.bench.end(), "--jobs") == c.bench.end()) {
      arguments.insert(arguments.end(), {"--jobs", "2"});
    }
    const std::vector<std::string> case_arguments = with_median_fuel(c.bench, folder_);
    arguments.insert(arguments.end(), case_arguments.begin(), case_arguments.end());
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    const tests::ToolRun run = tests::run_program(program, arguments);
    EXPECT_EQ(run.exit_status, 0) << form << ": " << run.out << run.err;
    return by_index(out);
  }
};

TEST_P(IsolationTwin, BothFormsGiveTheSameLines) {
  const TwinCase& c = GetParam();
  const auto run = bench("run");
  const auto worker = bench("worker");
  ASSERT_FALSE(run.empty());

  std::set<std::string> kinds;
  for (const auto& [index, line] : run) kinds.insert(run_kind(line));
  EXPECT_EQ(kinds, c.kinds);

  const std::vector<std::string> found = differences(run, worker);
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);

  if (!c.replay) return;
  for (const auto& [made, other] : {std::pair<std::string, std::string>{"run", "worker"}, {"worker", "run"}}) {
    const tests::ToolRun replayed = replay(path(made + ".jsonl"), other, kSatlib, c.replay_inputs);
    EXPECT_EQ(replayed.exit_status, 0) << "made under " << made << ", replayed under " << other << ": " << replayed.out
                                       << replayed.err;
    EXPECT_TRUE(tests::contains(replayed.out, "replay: " + std::to_string(run.size()) + " of " +
                                                  std::to_string(run.size()) + " run(s) agree\n"))
        << replayed.out;
  }
}

std::vector<std::string> satlib_files() {
  return {kSatlib + "/uf20-91/uf20-01.cnf", kSatlib + "/uf20-91/uf20-02.cnf", kSatlib + "/uf20-91/uf20-03.cnf",
          kSatlib + "/uf50-218/uf50-01.cnf", kSatlib + "/uf50-218/uf50-02.cnf"};
}

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, IsolationTwin,
    testing::Values(
        TwinCase{"SatlibFiles", with(satlib_files(), {"--seeds", "2"}), {"completed"}, {}, true},
        TwinCase{"GeneratedTracks",
                 {"--track", kEasy, "--track", kHard, "--track", kWide, "--seeds", "3"},
                 {"completed"},
                 {},
                 true},
        // Some runs finish within the budget, the others exhaust it (exit 87 after the signature line).
        TwinCase{"OutOfFuel",
                 {"--track", kEasy, "--track", kHard, "--seeds", "4", "--fuel", kMedianFuel},
                 {"completed", "out_of_fuel"},
                 {},
                 true},
        // Each run that exhausts its budget ends its worker: the runs after it
        // are a fresh worker's, under the same memory cap.
        TwinCase{"OutOfFuelUnderAMemoryCap",
                 {"--track", kHard, "--track", kEasy, "--seeds", "3", "--fuel", kMedianFuel, "--memory-limit", "30000",
                  "--jobs", "1"},
                 {"completed", "out_of_fuel"},
                 {},
                 true},
        // The small challenges fit, the larger ones are refused an allocation that ends the call ...
        TwinCase{"RefusedAllocationExit",
                 {"--track", kEasy, "--track", kHard, "--track", kWide, "--seeds", "2", "--memory-limit", "30000",
                  "--on-alloc-failure", "exit"},
                 {"completed", "allocation_failure"},
                 {},
                 true},
        // ... or that the module contains as a fault, the call returning its error.
        TwinCase{"RefusedAllocationUnwind",
                 {"--track", kEasy, "--track", kHard, "--track", kWide, "--seeds", "2", "--memory-limit", "30000",
                  "--on-alloc-failure", "unwind"},
                 {"completed", "completed with error"},
                 {},
                 true},
        TwinCase{"ValidHyperparameters",
                 {"--track", kEasy, "--track", kHard, "--seeds", "2", "--hyperparameters",
                  R"({"restarts": [1, 2], "x": {}})"},
                 {"completed"},
                 {},
                 true,
                 {"--hyperparameters", R"({"restarts": [1, 2], "x": {}})"}},
        // The module faults on the text and returns its panic error.
        TwinCase{"InvalidHyperparameters",
                 {"--track", kEasy, "--track", kHard, "--seeds", "2", "--hyperparameters", R"({"restarts": )"},
                 {"completed with error"},
                 {},
                 true,
                 {"--hyperparameters", R"({"restarts": )"}},
        // The kernel kills whatever process has used a second of CPU time
        // (RLIMIT_CPU): those running the long runs; the easy runs need
        // milliseconds.
        TwinCase{"Crash",
                 {"--track", kEasy, "--track", kLong, "--track", kHard, "--seeds", "2"},
                 {"completed", "crashed"},
                 {"/usr/bin/prlimit", "--cpu=1", "--"}},
        TwinCase{"WallClockLimit",
                 {"--track", kLong, "--track", kEasy, "--track", kHard, "--seeds", "2", "--timeout", "1"},
                 {"completed", "timed_out"}},
        // Eight medium runs in a row use more CPU time than the limit
        // together, each far less alone.
        TwinCase{"CpuLimit",
                 {"--track", kLong, "--track", medium(4100), "--track", medium(4150), "--track", medium(4200),
                  "--track", medium(4250), "--seeds", "2", "--jobs", "1", "--cpu-limit", "0.5"},
                 {"completed", "timed_out"}},
        TwinCase{"ResidentSetLimit",
                 {"--track", kLong, "--track", kEasy, "--track", kHard, "--seeds", "2", "--rss-limit", "100M"},
                 {"completed", "timed_out"}}),
    [](const testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

// A certificate made where a worker makes its calls verifies through
// verify, which makes its call in a child process of its own, as a run has
// it: the certificates of solve --in-process, and those that the result
// lines of a batch under --isolate worker hold (each line is its run's
// certificate with more keys).
class IsolationCertificates : public TwinFolder, public testing::Test {
 protected:
  tests::ToolRun verify(const std::string& certificate) {
    return tests::run_sat_host({"verify", "--module", BRENMAR_MODULE_PATH, "--certificate", certificate});
  }
};

TEST_F(IsolationCertificates, WorkerCertificatesVerifyInAChildProcess) {
  const auto generated =
      tests::run_sat_host({"generate", "--seed", std::string(64, '7'), "--track", kHard, "-o", path("g.cnf")});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  // Only calls that return leave solve --in-process a certificate to write.
  std::vector<std::string> certificate_keys;
  for (const auto& [name, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"solved", {}},
           {"refused allocation, unwind", {"--memory-limit", "2000", "--on-alloc-failure", "unwind"}}}) {
    SCOPED_TRACE(name);
    std::vector<std::string> solve = {"solve", "--module",    BRENMAR_MODULE_PATH, "--in-process",
                                      "--cnf", path("g.cnf"), "--certificate-out", path(name + ".json")};
    solve.insert(solve.end(), options.begin(), options.end());
    const auto solved = tests::run_sat_host(solve);
    EXPECT_EQ(solved.exit_status, 0) << solved.err;
    const auto verified = verify(path(name + ".json"));
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
    const Json certificate = Json::parse(tests::read_file(path(name + ".json")));
    certificate_keys.clear();
    for (const auto& item : certificate.items()) certificate_keys.push_back(item.key());
  }

  // One worker, so that runs follow each other in it and in its replacements.
  std::vector<std::string> batch = {"bench", "--module",           BRENMAR_MODULE_PATH, "--progress", "none",
                                    "--out", path("worker.jsonl"), "--isolate",         "worker",     "--jobs",
                                    "1"};
  batch = with(batch, with_median_fuel({"--track", kEasy, "--track", kHard, "--track", kWide, "--seeds", "3", "--fuel",
                                        kMedianFuel, "--memory-limit", "30000"},
                                       folder_));
  const auto bench = tests::run_sat_host(batch);
  ASSERT_EQ(bench.exit_status, 0) << bench.out << bench.err;
  std::set<std::string> outcomes;
  for (const Json& line : tests::read_json_lines<Json>(path("worker.jsonl"))) {
    SCOPED_TRACE(line["index"].dump());
    outcomes.insert(line["outcome"].get<std::string>());
    Json certificate = Json::object();
    for (const std::string& key : certificate_keys) certificate[key] = line.at(key);
    tests::write_file(path("line.json"), certificate.dump());
    const auto verified = verify(path("line.json"));
    EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"completed", "out_of_fuel", "allocation_failure"}));
}

}  // namespace
