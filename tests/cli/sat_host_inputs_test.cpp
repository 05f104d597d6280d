// What sat-host reads and prints in the SAT community's forms, through the
// real binary and module: compressed files and standard input give the same
// run as the plain file, seeds given as numbers, competition output that
// verify accepts, and v-line models.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/compress.hpp"
#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

using nlohmann::json;

// Runs the sat-host tool over the same formulas by several routes and compares the outcomes. Most
// route checks reduce a --json report to a few comparable figures with run_identity and hold them
// against the run of the plain file. Tests that need files of their own write them through
// InputsTest, whose folder is made before the test and removed after it. The competition tests
// check status line, exit status and v lines together, and the verify tests feed those v lines
// back into the tool, so its writer and its reader of models are checked against each other.
const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";
const std::string kUuf50 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uuf50-218/uuf50-01.cnf";

using tests::read_file;

class InputsTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  tests::TempFolder temp_{"sat-host-inputs"};
  const std::filesystem::path& dir_ = temp_.path();
};

// Runs solve against the module under test with `extra` after the fixed arguments. The exit status
// is not checked here, since many callers expect a failure.
tests::ToolRun solve(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"solve", "--module", BRENMAR_MODULE_PATH};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return tests::run_sat_host(arguments);
}

// The figures that make a run the same run.
json run_identity(const tests::ToolRun& run) {
  // With exceptions turned off, text that is not JSON gives a discarded value, so the failure
  // below can show what the tool printed.
  const json report = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << run.out << run.err;
  if (report.is_discarded()) return json();
  // The braces build a JSON array, so == compares all seven figures by position. Times are left
  // out because they differ from run to run even when the work is identical.
  return {report["num_variables"],   report["num_clauses"], report["seed"],
          report["solutions"],       report["fuel_used"],   report["runtime_signature"],
          report["max_memory_usage"]};
}

// sat-host with `path` as its standard input.
tests::ToolRun with_standard_input(const std::string& path, const std::vector<std::string>& arguments) {
  // After -c and the script, sh takes the next argument as $0, here the tool's path, and the rest
  // as "$@". Exec puts the tool in the shell's place, so the exit status is the tool's own. The
  // input path travels in an environment variable and needs no quoting inside the script.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" < \"$STDIN_FILE\"", BRENMAR_SAT_HOST_PATH};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  ::setenv("STDIN_FILE", path.c_str(), 1);
  return tests::run_program("/bin/sh", shell);
}

TEST_F(InputsTest, CompressedFilesAndStandardInputGiveThePlainFilesRun) {
  const std::string text = read_file(kUf20);
  const json plain = run_identity(solve({"--json", kUf20}));
  // Each packing is tried as a bare argument, after --cnf, and through standard input.
  for (const auto packing : {tests::Packing::gzip, tests::Packing::xz, tests::Packing::bzip2, tests::Packing::zstd}) {
    const std::string path =
        write(std::string("uf20-01.cnf") + tests::packing_suffix(packing), tests::packed(packing, text));
    // Names the packed file in the message of any failure in this round, including one raised
    // inside run_identity.
    SCOPED_TRACE(path);
    EXPECT_EQ(run_identity(solve({"--json", path})), plain);
    EXPECT_EQ(run_identity(solve({"--json", "--cnf", path})), plain);
    // Standard input shows the tool no file suffix, so here the packing has to be told from the
    // bytes.
    EXPECT_EQ(run_identity(with_standard_input(path, {"solve", "--module", BRENMAR_MODULE_PATH, "--json", "-"})),
              plain);
  }
  EXPECT_EQ(
      run_identity(with_standard_input(kUf20, {"solve", "--module", BRENMAR_MODULE_PATH, "--json", "--cnf", "-"})),
      plain);
}

TEST_F(InputsTest, ReaderMessagesNameTheInputAndTheLimit) {
  const std::string bad = write("bad.cnf.gz", tests::packed(tests::Packing::gzip, "p cnf 2 1\n1 2 x 0\n"));
  tests::ToolRun run = solve({bad});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find(bad + ":2: parse error"), std::string::npos) << run.err;

  run = with_standard_input(write("bad.cnf", "p cnf 2 1\n1 2 x 0\n"), {"solve", "--module", BRENMAR_MODULE_PATH, "-"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("<standard input>:2: parse error"), std::string::npos) << run.err;

  const std::string big = write("big.cnf.xz", tests::packed(tests::Packing::xz, read_file(kUf20)));
  // The limit counts unpacked bytes. 100 is less than the formula's size and is refused; the exact
  // size is accepted below, so the limit is inclusive.
  run = solve({big, "--max-decompressed-bytes", "100"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("more than the limit of 100 bytes"), std::string::npos) << run.err;
  EXPECT_EQ(solve({big, "--max-decompressed-bytes", std::to_string(read_file(kUf20).size())}).exit_status, 0);
}

// A few clauses behind 200 MB of comment and blank lines, read under an
// address space of 100 MiB: the reader holds a chunk of the text at a time,
// never the whole of it, plain or through its decompressor.
TEST_F(InputsTest, MemoryFollowsTheFormulaNotTheText) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit the test could set";
#endif
#endif
  const std::string clauses = "p cnf 3 2\n1 -2 0\n2 3 0\n";
  std::string padded = "c a formula padded with comments\n";
  const std::string comment = "c " + std::string(76, '-') + "\n\n";
  padded.reserve(std::size_t{201} << 20);
  while (padded.size() < std::size_t{200} << 20) padded += comment;
  padded += clauses;
  const std::string small = write("small.cnf", clauses);
  const std::string limit = std::to_string(std::uint64_t{100} << 20);
  const auto solve_limited = [&](const std::string& path) {
    return tests::run_program("/usr/bin/prlimit", {"--as=" + limit, "--", BRENMAR_SAT_HOST_PATH, "solve", "--module",
                                                   BRENMAR_MODULE_PATH, "--json", path});
  };
  const json expected = run_identity(solve_limited(small));
  ASSERT_FALSE(expected.is_null());
  for (const std::string& path :
       {write("padded.cnf", padded), write("padded.cnf.zst", tests::packed(tests::Packing::zstd, padded))}) {
    SCOPED_TRACE(path);
    const tests::ToolRun run = solve_limited(path);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run_identity(run), expected);
  }
}

// The input is refused for being over the cap or corrupt, not for the first
// defect of its text, though the text goes wrong before the cap is reached.
TEST_F(InputsTest, AnInputOverTheCapIsRefusedWhateverItsText) {
  const std::string text = "p cnf 2 1\n1 2 x 0\n" + std::string(1000, '\n');
  const std::string packed = write("bad.cnf.gz", tests::packed(tests::Packing::gzip, text));
  tests::ToolRun run = solve({packed, "--max-input-bytes", "100"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find(packed + ": cannot read: the gzip data decompresses to more than the limit of 100 bytes"),
            std::string::npos)
      << run.err;
  run = with_standard_input(write("bad.cnf", text),
                            {"solve", "--module", BRENMAR_MODULE_PATH, "-", "--max-input-bytes", "100"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("<standard input>: cannot read: the input holds more than the limit of 100 bytes"),
            std::string::npos)
      << run.err;
  std::string cut = tests::packed(tests::Packing::gzip, text);
  cut.resize(cut.size() - 4);
  run = solve({write("cut.cnf.gz", cut)});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err.find("parse error"), std::string::npos) << run.err;
}

TEST_F(InputsTest, CompressedChallengeFileIsReadToo) {
  // Without -o the generated challenge goes to standard output, from where the test writes it out
  // both plain and packed.
  const tests::ToolRun generated =
      tests::run_sat_host({"generate", "--seed-number", "7", "--track",
                           "num_variables=30,clauses_to_variables_permille=4000", "--format", "json"});
  ASSERT_EQ(generated.exit_status, 0) << generated.err;
  const std::string plain = write("c.json", generated.out);
  const std::string packed = write("c.json.zst", tests::packed(tests::Packing::zstd, generated.out));
  // The packed file is passed without --challenge, so the tool has to find out by itself that it
  // holds a challenge and not DIMACS text; the plain one is named as a challenge and serves as the
  // reference.
  EXPECT_EQ(run_identity(solve({"--json", packed})), run_identity(solve({"--json", "--challenge", plain})));
}

TEST(SeedNumbers, ANumberFillsBytesZeroToSevenLittleEndian) {
  // 258 is 0x0102, so byte 0 is 02 and byte 1 is 01, written "0201" in hex. The other 30 of the 32
  // bytes stay zero, which gives the 60 zeros.
  const tests::ToolRun by_number = solve({"--json", kUf20, "--seed-number", "258"});
  const tests::ToolRun by_hex = solve({"--json", kUf20, "--seed", "0201" + std::string(60, '0')});
  EXPECT_EQ(run_identity(by_number), run_identity(by_hex));
  EXPECT_EQ(json::parse(by_number.out)["seed"], "0201" + std::string(60, '0'));

  // The largest 64-bit number sets all eight low bytes to ff: 16 digits f, then 48 zeros.
  const std::string track = "num_variables=20,clauses_to_variables_permille=4000";
  EXPECT_EQ(
      tests::run_sat_host({"generate", "--seed-number", "18446744073709551615", "--track", track}).out,
      tests::run_sat_host({"generate", "--seed", std::string(16, 'f') + std::string(48, '0'), "--track", track}).out);

  // The two seed options exclude each other, even when both are well formed. A negative number is
  // refused, and generate has no default seed, unlike solve.
  const tests::ToolRun both = solve({kUf20, "--seed-number", "1", "--seed", std::string(64, '0')});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_EQ(solve({kUf20, "--seed-number", "-1"}).exit_status, 2);
  EXPECT_EQ(tests::run_sat_host({"generate", "--track", track}).exit_status, 2);
}

TEST_F(InputsTest, CompetitionOutputOfASatisfiableFileIsAModelThatVerifyAccepts) {
  const tests::ToolRun run = solve({"--format", "competition", kUf20});
  // 10 is the exit status SAT solvers use by convention for a satisfiable formula.
  EXPECT_EQ(run.exit_status, 10) << run.err;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    EXPECT_TRUE(line.rfind("c ", 0) == 0 || line.rfind("v ", 0) == 0 || line == "s SATISFIABLE") << line;
    if (line.rfind("v ", 0) == 0) EXPECT_LE(line.size(), 80u);
    at = end + 1;
  }
  // The newline before the status line means that at least one comment line precedes it, and the
  // model must follow directly after it.
  EXPECT_NE(run.out.find("\ns SATISFIABLE\nv "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 3), " 0\n");

  // The whole output is handed to verify, comment and status lines included, so its reader has to
  // skip or accept them.
  const std::string model = write("model.txt", run.out);
  const tests::ToolRun verified = tests::run_sat_host({"verify", "--cnf", kUf20, "--solution", model});
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "solution satisfies all 91 clauses\n");
}

TEST(Competition, AnUnsatisfiableFileIsUnknownNeverUnsatisfiable) {
  const tests::ToolRun run = solve({"--format", "competition", kUuf50});
  // Recordings are assignments, and failing to find a satisfying one proves nothing about the
  // formula. So the status is 0, not the 20 that solvers use for unsatisfiable.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("\ns UNKNOWN\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nv "), std::string::npos);
  // Searched without the "s " prefix, so the word may not turn up in a comment line either.
  EXPECT_EQ(run.out.find("UNSATISFIABLE"), std::string::npos);
}

// The model is recorded before the end: a budget that runs out just after it
// still gives the model, and says how the run ended.
TEST(Competition, AModelRecordedBeforeTheFuelRanOutIsStillSatisfiable) {
  const json whole = json::parse(solve({"--json", kUf20}).out);
  // One unit less than the full run needs, so the budget ends after the model has been recorded.
  // This relies on the same input using the same fuel each time.
  const std::int64_t used = whole["fuel_used"].get<std::int64_t>();
  const tests::ToolRun run = solve({"--format", "competition", kUf20, "--fuel", std::to_string(used - 1)});
  // The recorded model decides the status: 10, not the 87 that plain output gives when fuel runs
  // out.
  EXPECT_EQ(run.exit_status, 10) << run.out << run.err;
  EXPECT_NE(run.out.find("c the last recording satisfies every clause; the run then ended: ran out of fuel"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(runtime signature "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ns SATISFIABLE\nv "), std::string::npos) << run.out;
}

TEST(Competition, PlainOutOfFuelKeepsTheModulesLineAndSaysWhyOnStandardError) {
  const tests::ToolRun plain = solve({kUf20, "--fuel", "1"});
  EXPECT_EQ(plain.exit_status, 87);
  // rfind with position 0 tests for a prefix: the module's line, with its leading newline, must be
  // the first thing on standard output.
  EXPECT_EQ(plain.out.rfind("\nRuntime signature: ", 0), 0u) << plain.out;
  EXPECT_NE(plain.err.find("fuel budget of 1 ran out"), std::string::npos) << plain.err;

  // The same starved run in competition form ends with 0 and moves the reason into a comment line.
  const tests::ToolRun competition = solve({"--format", "competition", kUf20, "--fuel", "1"});
  EXPECT_EQ(competition.exit_status, 0);
  EXPECT_NE(competition.out.find("c outcome out_of_fuel"), std::string::npos) << competition.out;
  EXPECT_NE(competition.out.find("\ns UNKNOWN\n"), std::string::npos) << competition.out;
}

struct ModelCase {
  const char* name;
  std::string text;  // a model for uf20-01's 20 variables; @MODEL@ is the module's own v lines
  int exit_status;
  std::string says;
};

class VerifyModel : public InputsTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(VerifyModel, JudgesVLineModels) {
  const tests::ToolRun run = solve({"--format", "competition", kUf20});
  // Starts at the first v and runs to the end of the output, so the text keeps its ending 0 and
  // final newline.
  const std::string v_lines = run.out.substr(run.out.find("\nv ") + 1);
  std::string text = GetParam().text;
  // 7 is the length of @MODEL@. Texts without the marker are used as they stand.
  if (const auto at = text.find("@MODEL@"); at != std::string::npos) text.replace(at, 7, v_lines);
  const std::string path = write("model", text);
  const tests::ToolRun verified = tests::run_sat_host({"verify", "--cnf", kUf20, "--solution", path});
  EXPECT_EQ(verified.exit_status, GetParam().exit_status) << verified.out << verified.err;
  // Verdicts and reading errors may go to different streams, so both are searched.
  EXPECT_NE((verified.out + verified.err).find(GetParam().says), std::string::npos) << verified.out << verified.err;
}

// Gives "v -1 -2 ... -20 0": complete and well formed, so verify can only object to the clauses it
// leaves unsatisfied.
std::string all_false_model() {
  std::string text = "v";
  for (int v = 1; v <= 20; ++v) text += " -" + std::to_string(v);
  return text + " 0\n";
}

// Status 1 means the text was read but does not give a satisfying model; status 2 means the text
// itself is malformed. Variable 21 shows the difference: inside a model it is one variable too
// many and gives 1, but after the module's own ending 0 it is stray text and gives 2.
INSTANTIATE_TEST_SUITE_P(Models, VerifyModel,
                         testing::Values(ModelCase{"WithoutStatusLine", "@MODEL@", 0, "satisfies all 91 clauses"},
                                         ModelCase{"WithCommentsAndStatus",
                                                   "c from some solver\ns SATISFIABLE\n@MODEL@", 0, "satisfies all"},
                                         ModelCase{"AllFalseLeavesAClause", all_false_model(), 1, "is not satisfied"},
                                         ModelCase{"MissingVariable", "v 1 2 3 0\n", 1, "variable 4 is not assigned"},
                                         ModelCase{"BeyondTheChallenge", "@MODEL@v 21 0\n", 2, "after the ending 0"},
                                         ModelCase{"TooManyVariables", "v 1 21 0\n", 1, "assigns variable 21"},
                                         ModelCase{"Unknown", "s UNKNOWN\n", 1, "'s UNKNOWN'"},
                                         ModelCase{"GivenTwice", "v 1 -1 0\n", 2, "variable 1 is given twice"},
                                         ModelCase{"NoEndingZero", "v 1 2\n", 2, "do not end with 0"},
                                         ModelCase{"NotALiteral", "v 1 x 0\n", 2, ":1: not a literal"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
