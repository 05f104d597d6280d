// solve --certificate-out and verify --certificate through the real tool:
// certificates of every kind of run verify, every altered field is named,
// malformed certificates and missing inputs end with status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using Json = nlohmann::ordered_json;

// At 4000 clauses per thousand variables, 30 variables give 30 * 4000 / 1000 = 120 clauses. The
// alterations further down count on that: a num_clauses of 121 has to clash with 120, and a ratio
// of 5000 has to give 150. The stored-block solution text is also made for 30 variables, so a new
// track means new expectations there.
const std::string kTrack = "num_variables=30,clauses_to_variables_permille=4000";
// 64 hex digits, so 32 bytes. It must differ from the all-zero seed that the Seed alteration puts
// in its place, or that case would change nothing.
const std::string kSeed = "0707070707070707070707070707070707070707070707070707070707070707";

using tests::read_file;
using tests::write_file;

using tests::contains;

class CertificateTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto generated = tests::run_sat_host({"generate", "--seed", kSeed, "--track", kTrack, "-o", path("g.cnf")});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // solve with `arguments`, writing the certificate `name`; returns it.
  Json certify(const std::string& name, std::vector<std::string> arguments) {
    // Tests reuse a name such as c.json. Without the removal, a file left by an earlier solve
    // would satisfy the existence check below even if this run wrote nothing.
    std::filesystem::remove(path(name));
    // The subcommand and the output option go in front, so callers pass just the options that
    // vary.
    arguments.insert(arguments.begin(), {"solve", "--certificate-out", path(name)});
    const auto run = tests::run_sat_host(arguments);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
    // function returns a Json. The exit status is left to the outcome field, since runs that end
    // out of fuel or memory are expected to leave a certificate too.
    EXPECT_TRUE(std::filesystem::exists(path(name))) << run.err;
    return Json::parse(read_file(path(name)));
  }

  // With no extra arguments the tool gets nothing but the certificate, so the challenge has to
  // come from the seed and track recorded in it. Tests add --cnf, --module or --hyperparameters to
  // supply what a certificate alone does not settle.
  tests::ToolRun verify(const Json& certificate, std::vector<std::string> arguments = {}) {
    // Each call overwrites checked.json, so a test may verify several variants in turn but cannot
    // look at an earlier one afterwards.
    write_file(path("checked.json"), certificate.dump(2));
    arguments.insert(arguments.begin(), {"verify", "--certificate", path("checked.json")});
    return tests::run_sat_host(arguments);
  }

  tests::TempFolder temp_{"verify_certificate_test"};
  std::string folder_ = temp_.path().string();
};

TEST_F(CertificateTest, EveryKindOfRunVerifiesFromItsCertificate) {
  struct Case {
    const char* name;
    std::vector<std::string> solve;
    const char* outcome;
  };
  // Each entry holds a label for failure output, the extra solve options and the outcome expected.
  // The two refused-allocation entries share the limit of 2000 and differ in the failure mode
  // alone: by default the refusal ends the run as allocation_failure, while with unwind the run
  // still counts as completed.
  const std::vector<Case> cases = {
      {"solved", {}, "completed"},
      {"out of fuel", {"--fuel", "5000"}, "out_of_fuel"},
      {"refused allocation, exit", {"--memory-limit", "2000"}, "allocation_failure"},
      {"refused allocation, unwind", {"--memory-limit", "2000", "--on-alloc-failure", "unwind"}, "completed"},
      {"callback errors", {"--callback-errors"}, "completed"},
      {"a time limit it keeps within", {"--timeout", "60"}, "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> solve = {"--cnf", path("g.cnf")};
    solve.insert(solve.end(), c.solve.begin(), c.solve.end());
    // The certificate is made once per case and then checked twice, so both ways of supplying the
    // challenge are held to the same recorded run.
    const Json certificate = certify("c.json", solve);
    EXPECT_EQ(certificate["outcome"], c.outcome);
    EXPECT_EQ(certificate["generated_track"], kTrack);  // the file's `c track` line, checked by generating it
    // Generated again from the track, and from the file.
    for (const std::vector<std::string>& challenge :
         std::vector<std::vector<std::string>>{{}, {"--cnf", path("g.cnf")}}) {
      const auto checked = verify(certificate, challenge);
      EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
      EXPECT_TRUE(contains(checked.out, "certificate agrees")) << checked.out;
    }
  }
  // Solved again without options, because c.json now holds the certificate of the last case in the
  // loop.
  const Json solved = certify("c.json", {"--cnf", path("g.cnf")});
  // The SolutionText and OneRecordingFewer alterations below index or erase the second recording,
  // so they depend on this run leaving two.
  EXPECT_EQ(solved["solution_texts"].size(), 2u);
  EXPECT_TRUE(solved["satisfies"].get<bool>());
}

TEST_F(CertificateTest, ARunItsTimeLimitEndedIsCheckedAgainstARerunWithoutIt) {
  const std::string track = "num_variables=200000,clauses_to_variables_permille=4200";
  const auto generated = tests::run_sat_host({"generate", "--seed", kSeed, "--track", track, "-o", path("big.cnf")});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  const Json certificate = certify("c.json", {"--cnf", path("big.cnf"), "--timeout", "0.2"});
  ASSERT_EQ(certificate["outcome"], "timed_out");
  EXPECT_EQ(certificate["time_limit_seconds"], 0.2);
  const auto checked = verify(certificate);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_TRUE(contains(checked.out, "certificate agrees: the challenge, its inputs and its")) << checked.out;
  EXPECT_TRUE(contains(checked.out, "the re-run, made without it, ended completed")) << checked.out;

  // The checker's own cap stops the re-run: not checked, neither agreeing nor not.
  const auto capped = verify(certificate, {"--timeout", "0.05"});
  EXPECT_EQ(capped.exit_status, 3) << capped.out << capped.err;
  EXPECT_TRUE(contains(capped.out, "not checked: the re-run was stopped by --timeout 0.05")) << capped.out;

  // A time limit below what a machine can keep to is refused before anything runs.
  for (const std::string& tiny : {"0.005", "1e-10"}) {
    const auto refused = verify(certificate, {"--timeout", tiny});
    EXPECT_EQ(refused.exit_status, 2) << tiny;
    EXPECT_TRUE(contains(refused.err, "at least 0.01")) << refused.err;
  }
}

// A run its time limit ended, made from a real run by cutting it short after
// its first recording: the re-run records more than the certificate does.
TEST_F(CertificateTest, ATimedOutCertificateHoldsTheFirstRecordingsOfTheRerunInOrder) {
  const Json solved = certify("c.json", {"--cnf", path("g.cnf")});
  ASSERT_EQ(solved["solution_sha256"].size(), 2u);
  Json cut = solved;
  cut["outcome"] = "timed_out";
  cut["time_limit_seconds"] = 0.5;
  for (const char* figure :
       {"result", "fuel_used", "runtime_signature", "curr_memory_usage", "total_memory_usage", "max_memory_usage"}) {
    cut[figure] = nullptr;
  }
  cut["solution_texts"].erase(1);
  cut["solution_sha256"].erase(1);
  cut["satisfies"] = false;  // the all-false recording
  const auto agreed = verify(cut);
  EXPECT_EQ(agreed.exit_status, 0) << agreed.out << agreed.err;
  EXPECT_TRUE(contains(agreed.out, "its inputs and its 1 recording(s), the first of the re-run's 2")) << agreed.out;

  Json forged = cut;  // a recording the run never made first
  forged["solution_texts"][0] = solved["solution_texts"][1];
  forged["solution_sha256"][0] = solved["solution_sha256"][1];
  forged["satisfies"] = true;
  const auto wrong = verify(forged);
  EXPECT_EQ(wrong.exit_status, 1) << wrong.out << wrong.err;
  EXPECT_TRUE(contains(wrong.out, "solution_sha256[0]: certificate " + solved["solution_sha256"][1].dump() +
                                      ", the re-run's recording " + solved["solution_sha256"][0].dump()))
      << wrong.out;

  Json longer = solved;  // more recordings than the whole run makes
  longer["outcome"] = "timed_out";
  longer["time_limit_seconds"] = 0.5;
  for (const char* figure :
       {"result", "fuel_used", "runtime_signature", "curr_memory_usage", "total_memory_usage", "max_memory_usage"}) {
    longer[figure] = nullptr;
  }
  longer["solution_texts"].push_back(solved["solution_texts"][1]);
  longer["solution_sha256"].push_back(solved["solution_sha256"][1]);
  const auto more = verify(longer);
  EXPECT_EQ(more.exit_status, 1) << more.out << more.err;
  EXPECT_TRUE(contains(more.out, "solution_sha256: certificate 3 recordings, the re-run without a time limit made 2"))
      << more.out;
}

TEST_F(CertificateTest, AChallengeFromAFileNeedsTheFileAndItsDigest) {
  const std::string satlib = std::string(BRENMAR_SOURCE_DIR) + "/tests/solver/golden/satlib-uf20-01.cnf";
  const Json certificate = certify("c.json", {"--cnf", satlib});
  // This file was not produced by generate, so there is no track to rebuild the challenge from,
  // and verify has to be given the file itself.
  EXPECT_TRUE(certificate["generated_track"].is_null());

  const auto without = verify(certificate);
  EXPECT_EQ(without.exit_status, 2);
  EXPECT_TRUE(contains(without.err, "give it with --cnf FILE or --challenge FILE")) << without.err;

  const auto with = verify(certificate, {"--cnf", satlib});
  EXPECT_EQ(with.exit_status, 0) << with.out << with.err;

  // Another challenge of the same size: named by its digest, and not run.
  const auto other = tests::run_sat_host({"generate", "--seed", kSeed, "--track",
                                          "num_variables=20,clauses_to_variables_permille=4550", "-o", path("o.cnf")});
  // 20 * 4550 / 1000 = 91 clauses over 20 variables, the size of the uf20 file. With equal counts,
  // the digest is what has to tell the two challenges apart.
  ASSERT_EQ(other.exit_status, 0) << other.err;
  const auto wrong = verify(certificate, {"--cnf", path("o.cnf")});
  EXPECT_EQ(wrong.exit_status, 1);
  EXPECT_TRUE(contains(wrong.out, "clauses_sha256: certificate \"" + certificate["clauses_sha256"].get<std::string>() +
                                      "\", this challenge \""))
      << wrong.out;
  EXPECT_TRUE(contains(wrong.out, "nothing was run")) << wrong.out;
}

TEST_F(CertificateTest, TheHyperparameterTextMustBeGivenAgainAndMatchItsDigest) {
  const Json certificate = certify("c.json", {"--cnf", path("g.cnf"), "--hyperparameters", R"({"walk": 3})"});
  // The certificate carries a digest of the text rather than something verify can take the text
  // from, which is why the calls below have to supply it.
  ASSERT_TRUE(certificate["hyperparameters_sha256"].is_string());
  const auto missing = verify(certificate);
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_TRUE(contains(missing.err, "pass the same text with --hyperparameters")) << missing.err;
  // A different text is a wrong input and not a differing result, hence status 2, with the
  // expected digest in the message.
  const auto other = verify(certificate, {"--hyperparameters", "{}"});
  EXPECT_EQ(other.exit_status, 2);
  EXPECT_TRUE(contains(other.err, certificate["hyperparameters_sha256"].get<std::string>())) << other.err;
  const auto same = verify(certificate, {"--hyperparameters", R"({"walk": 3})"});
  EXPECT_EQ(same.exit_status, 0) << same.out << same.err;
}

TEST_F(CertificateTest, AnotherModuleBuildIsRefusedNamingBothDigestsUnlessAsked) {
  const Json certificate = certify("c.json", {"--cnf", path("g.cnf")});
  // The same code with one byte more at its end: another file, another digest.
  const std::string copy = path("copy.so");
  // The zero byte comes after everything the shared object's headers refer to, so the copy still
  // loads and behaves the same while its SHA-256 changes.
  write_file(copy, read_file(BRENMAR_MODULE_PATH) + std::string(1, '\0'));
  const auto refused = verify(certificate, {"--module", copy});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_TRUE(contains(refused.err, certificate["module_sha256"].get<std::string>())) << refused.err;
  EXPECT_TRUE(contains(refused.err, "another module build")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "--any-module")) << refused.err;

  // With --any-module the digest difference drops to a note. The status is 0 because the same code
  // gives the same results.
  const auto compared = verify(certificate, {"--module", copy, "--any-module"});
  EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
  EXPECT_TRUE(contains(compared.out, "note: module_sha256: certificate \"" +
                                         certificate["module_sha256"].get<std::string>() + "\", this run"))
      << compared.out;
}

TEST_F(CertificateTest, MalformedCertificatesEndWithStatusTwoNamingTheForm) {
  // Each pair is a file's text and a fragment of the error: valid JSON of the wrong kind, JSON cut
  // off before its closing brace, and an object with a field the format does not have.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "invalid type: array, expected struct SolutionData"},
      {"{\"seed\": 1", "not valid JSON, expected struct SolutionData"},
      {"{\"fuel\": 1}", "unknown field \"fuel\", expected field identifier"},
  };
  for (const auto& [text, expected] : cases) {
    write_file(path("bad.json"), text);
    const auto run = tests::run_sat_host({"verify", "--certificate", path("bad.json")});
    EXPECT_EQ(run.exit_status, 2) << text;
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
  }
  // No test step writes none.json, so this covers a file that cannot be read, and the message has
  // to name it.
  const auto missing = tests::run_sat_host({"verify", "--certificate", path("none.json")});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_TRUE(contains(missing.err, "none.json")) << missing.err;
}

TEST_F(CertificateTest, ACertificateIsWrittenWholeOrNotAtAll) {
  // The folder missing/folder is never created, so the certificate cannot be written. Standard
  // output has to stay empty as well, so that a failed command does not look like a result.
  const auto run =
      tests::run_sat_host({"solve", "--cnf", path("g.cnf"), "--certificate-out", path("missing/folder/c.json")});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(contains(run.err, "cannot write")) << run.err;

  // Exhaustion in the tool's own process ends it inside the module: no
  // certificate, and no temporary file left beside it.
  std::filesystem::create_directory(path("out"));
  // The first test gives the same budget of 5000 without --in-process and does get a certificate,
  // with the outcome out_of_fuel. Here the process that would write the certificate is the one
  // that ends.
  const auto ended = tests::run_sat_host(
      {"solve", "--cnf", path("g.cnf"), "--fuel", "5000", "--in-process", "--certificate-out", path("out/c.json")});
  EXPECT_EQ(ended.exit_status, 87) << ended.err;
  // An empty folder rules out both a partial certificate and a leftover temporary file, whatever
  // its name.
  EXPECT_TRUE(std::filesystem::is_empty(path("out")));
}

// One field of a good certificate altered, and what verify must say.
struct Alteration {
  // Used as the test's name suffix, so it must be unique and made of characters gtest accepts in a
  // name.
  std::string name;
  std::function<void(Json&)> change;
  // 1 when the change must count as a disagreement, 0 when it may at most produce a note.
  int exit_status;
  // The line verify prints, made from the certificate before the change.
  std::function<std::string(const Json&)> expected;
};

// Uses the JSON form, as verify prints it, so a null would read as null instead of failing a
// conversion to a number.
std::string number_text(const Json& value) { return value.dump(); }

// Inherits the folder and g.cnf, so each alteration is a test of its own with a freshly solved
// certificate.
class AlteredCertificateTest : public CertificateTest, public testing::WithParamInterface<Alteration> {};

TEST_P(AlteredCertificateTest, NamesTheField) {
  const Json certificate = certify("c.json", {"--cnf", path("g.cnf")});
  Json altered = certificate;
  GetParam().change(altered);
  const auto run = verify(altered);
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.out << run.err;
  const std::string expected = GetParam().expected(certificate);
  // A malformed certificate (status 2) is named on standard error.
  const std::string& said = GetParam().exit_status == 2 ? run.err : run.out;
  EXPECT_TRUE(contains(said, expected)) << "expected: " << expected << "\nin:\n" << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AlteredCertificateTest,
    testing::Values(
        Alteration{"FuelUsed", [](Json& c) { c["fuel_used"] = c["fuel_used"].get<std::int64_t>() + 1; }, 1,
                   [](const Json& c) {
                     return "fuel_used: certificate " + std::to_string(c["fuel_used"].get<std::int64_t>() + 1) +
                            ", this run " + number_text(c["fuel_used"]);
                   }},
        Alteration{"RuntimeSignature",
                   [](Json& c) { c["runtime_signature"] = c["runtime_signature"].get<std::uint64_t>() ^ 1; }, 1,
                   [](const Json& c) {
                     return "runtime_signature: certificate " +
                            std::to_string(c["runtime_signature"].get<std::uint64_t>() ^ 1) + ", this run " +
                            number_text(c["runtime_signature"]);
                   }},
        Alteration{"CurrentMemory", [](Json& c) { c["curr_memory_usage"] = 8; }, 1,
                   [](const Json&) { return std::string("curr_memory_usage: certificate 8, this run 0"); }},
        Alteration{"TotalMemory",
                   [](Json& c) { c["total_memory_usage"] = c["total_memory_usage"].get<std::int64_t>() - 1; }, 1,
                   [](const Json& c) {
                     return "total_memory_usage: certificate " +
                            std::to_string(c["total_memory_usage"].get<std::int64_t>() - 1) + ", this run " +
                            number_text(c["total_memory_usage"]);
                   }},
        Alteration{
            "PeakMemory", [](Json& c) { c["max_memory_usage"] = c["max_memory_usage"].get<std::int64_t>() + 1; }, 1,
            [](const Json& c) {
              return "max_memory_usage: certificate " + std::to_string(c["max_memory_usage"].get<std::int64_t>() + 1) +
                     ", this run " + number_text(c["max_memory_usage"]);
            }},
        Alteration{"Outcome",
                   [](Json& c) {
                     c["outcome"] = "crashed";
                     for (const char* figure :
                          {"result", "fuel_used", "curr_memory_usage", "total_memory_usage", "max_memory_usage"}) {
                       c[figure] = nullptr;
                     }
                   },
                   1,
                   [](const Json&) { return std::string("outcome: certificate \"crashed\", this run \"completed\""); }},
        // Fields that contradict each other: no run has them, so the certificate is malformed.
        Alteration{"CrashedWithAResult", [](Json& c) { c["outcome"] = "crashed"; }, 2,
                   [](const Json&) { return std::string("fields \"outcome\" and \"result\" contradict each other"); }},
        Alteration{
            "CompletedWithoutAPeak", [](Json& c) { c["max_memory_usage"] = nullptr; }, 2,
            [](const Json&) { return std::string("fields \"outcome\" and the counters contradict each other"); }},
        Alteration{"TimedOutWithResultAndCounters",
                   [](Json& c) {
                     c["outcome"] = "timed_out";
                     c["time_limit_seconds"] = 1;
                   },
                   2,
                   [](const Json&) { return std::string("fields \"outcome\" and \"result\" contradict each other"); }},
        Alteration{"TimedOutWithoutATimeLimit",
                   [](Json& c) {
                     c["outcome"] = "timed_out";
                     for (const char* figure : {"result", "fuel_used", "curr_memory_usage", "total_memory_usage",
                                                "max_memory_usage", "runtime_signature"}) {
                       c[figure] = nullptr;
                     }
                   },
                   2,
                   [](const Json&) {
                     return std::string("fields \"outcome\" and \"time_limit_seconds\" contradict each other");
                   }},
        Alteration{"SatisfiesWithoutRecordings",
                   [](Json& c) {
                     c["solution_texts"] = Json::array();
                     c["solution_sha256"] = Json::array();
                   },
                   2,
                   [](const Json&) {
                     return std::string("fields \"satisfies\" and \"solution_sha256\" contradict each other");
                   }},
        Alteration{"ATextWithoutADigest", [](Json& c) { c["solution_sha256"].erase(1); }, 2,
                   [](const Json&) {
                     return std::string("fields \"solution_texts\" and \"solution_sha256\" contradict each other");
                   }},
        Alteration{"Result", [](Json& c) { c["result"] = "error"; }, 1,
                   [](const Json&) { return std::string("result: certificate \"error\", this run \"ok\""); }},
        Alteration{"Satisfies", [](Json& c) { c["satisfies"] = false; }, 1,
                   [](const Json&) { return std::string("satisfies: certificate false, this run true"); }},
        Alteration{"SolutionText", [](Json& c) { c["solution_texts"][1] = c["solution_texts"][0]; }, 1,
                   [](const Json& c) {
                     return "solution_texts[1]: certificate " + c["solution_texts"][0].dump() + ", this run " +
                            c["solution_texts"][1].dump();
                   }},
        Alteration{"SolutionDigest", [](Json& c) { c["solution_sha256"][0] = std::string(64, '0'); }, 1,
                   [](const Json& c) {
                     return "solution_sha256[0]: certificate \"" + std::string(64, '0') + "\", this run " +
                            c["solution_sha256"][0].dump();
                   }},
        Alteration{"OneRecordingFewer",
                   [](Json& c) {
                     c["solution_texts"].erase(1);
                     c["solution_sha256"].erase(1);
                   },
                   1,
                   [](const Json&) {
                     return std::string("solution_sha256: certificate 1 recordings, this run 2 recordings");
                   }},
        Alteration{
            "FuelBudget", [](Json& c) { c["fuel_budget"] = 5000; }, 1,
            [](const Json&) { return std::string("outcome: certificate \"completed\", this run \"out_of_fuel\""); }},
        Alteration{"MemoryLimit", [](Json& c) { c["memory_limit"] = 2000; }, 1,
                   [](const Json&) {
                     return std::string("outcome: certificate \"completed\", this run \"allocation_failure\"");
                   }},
        Alteration{
            "CallbackErrors", [](Json& c) { c["callback_errors"] = true; }, 1,
            // Releasing the error objects costs fuel.
            [](const Json& c) { return "fuel_used: certificate " + number_text(c["fuel_used"]) + ", this run "; }},
        Alteration{"Seed", [](Json& c) { c["seed"] = std::string(64, '0'); }, 1,
                   [](const Json& c) {
                     return "clauses_sha256: certificate " + c["clauses_sha256"].dump() + ", this challenge";
                   }},
        Alteration{
            "NumClauses", [](Json& c) { c["num_clauses"] = 121; }, 1,
            [](const Json&) { return std::string("num_clauses: certificate 121, its generated_track gives 120"); }},
        Alteration{"ClausesDigest", [](Json& c) { c["clauses_sha256"] = std::string(64, 'f'); }, 1,
                   [](const Json& c) {
                     return "clauses_sha256: certificate \"" + std::string(64, 'f') + "\", this challenge " +
                            c["clauses_sha256"].dump();
                   }},
        Alteration{
            "GeneratedTrack",
            [](Json& c) { c["generated_track"] = "num_variables=30,clauses_to_variables_permille=5000"; }, 1,
            [](const Json&) { return std::string("num_clauses: certificate 120, its generated_track gives 150"); }},
        Alteration{"ToolVersionIsANoteOnly", [](Json& c) { c["tool_version"] = "sat-host 0.0.1"; }, 0,
                   [](const Json& c) {
                     return "note: tool_version: certificate \"sat-host 0.0.1\", this run " + c["tool_version"].dump();
                   }},
        // The module's digest fixes its architecture.
        Alteration{"ArchitectureTheDigestContradicts", [](Json& c) { c["target_architecture"] = "riscv"; }, 2,
                   [](const Json& c) {
                     return "fields \"module_sha256\" and \"target_architecture\" contradict each other: "
                            "module_sha256 " +
                            c["module_sha256"].get<std::string>() + " is a build for ";
                   }},
        Alteration{"SolutionTextOfTheSameBits",
                   [](Json& c) {
                     // The all-false first recording of 30 variables, deflated as a
                     // stored block instead of compressed: another text, the same bits.
                     c["solution_texts"][0] = "eAEBBQD6/x4AAAAAAJsAHw==";
                   },
                   0, [](const Json&) { return std::string("certificate agrees"); }}),
    [](const testing::TestParamInfo<Alteration>& info) { return info.param.name; });

}  // namespace
