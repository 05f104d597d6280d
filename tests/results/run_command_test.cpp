// The command that repeats a run: words quoted so that the shell gives them
// back unchanged, whatever a file is called, and the options that change a
// run's figures taken from its line.
#include "host/results/run_command.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/model/sha256.hpp"

namespace {

using Json = nlohmann::ordered_json;

// What /bin/sh makes of `printf %s WORD`.
std::string shell_reads(const std::string& word) {
  const std::string command = "printf %s " + host::shell_quoted(word);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run sh");
  std::string out;
  std::array<char, 4096> chunk;
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), got);
  return out;
}

struct WordCase {
  std::string name;
  std::string word;
  std::string quoted;
};

class ShellQuoted : public testing::TestWithParam<WordCase> {};

TEST_P(ShellQuoted, QuotesOnlyWhatTheShellWouldChangeAndReadsBackTheWord) {
  EXPECT_EQ(host::shell_quoted(GetParam().word), GetParam().quoted);
  EXPECT_EQ(shell_reads(GetParam().word), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ShellQuoted,
    testing::Values(WordCase{"Plain", "set/uf20-01.cnf", "set/uf20-01.cnf"},
                    WordCase{"Track", "num_variables=20,clauses_to_variables_permille=4000",
                             "num_variables=20,clauses_to_variables_permille=4000"},
                    WordCase{"Markup", "<img src=x onerror=alert(1)>.cnf", "'<img src=x onerror=alert(1)>.cnf'"},
                    WordCase{"Quote", "it's.cnf", "'it'\\''s.cnf'"},
                    WordCase{"Substitution", "$(touch pwned) `id` ${HOME}.cnf", "'$(touch pwned) `id` ${HOME}.cnf'"},
                    WordCase{"LineFeedAndGlob", "a\nb *.cnf", "'a\nb *.cnf'"},
                    WordCase{"Backslash", "a\\'b", "'a\\'\\''b'"}, WordCase{"Empty", "", "''"}),
    [](const testing::TestParamInfo<WordCase>& info) { return info.param.name; });

Json generated_line() {
  return Json{{"module", "build/lib/brenmar.so"},
              {"seed", std::string(64, 'a')},
              {"fuel_budget", 5000},
              {"index", 7},
              {"track", "num_variables=20,clauses_to_variables_permille=4000"},
              {"file", nullptr}};
}

TEST(RunCommandTest, GeneratesTheChallengeOfATrackThenSolvesItWithTheRunsSeedAndBudget) {
  const std::string seed(64, 'a');
  EXPECT_EQ(host::run_command(generated_line()),
            "sat-host generate --seed " + seed +
                " --track num_variables=20,clauses_to_variables_permille=4000 -o challenge-7.cnf && sat-host solve "
                "--module build/lib/brenmar.so --cnf challenge-7.cnf --seed " +
                seed + " --fuel 5000");
}

TEST(RunCommandTest, SolvesAFileAsItsKindWithEveryOptionThatChangesTheRun) {
  Json line = generated_line();
  line["file"] = "-dir/it's.json.gz";
  line["memory_limit"] = 65536;
  line["on_alloc_failure"] = "unwind";
  line["callback_errors"] = true;
  line["allow_invalid_literals"] = false;
  EXPECT_EQ(host::run_command(line),
            "sat-host solve --module build/lib/brenmar.so --challenge './-dir/it'\\''s.json.gz' "
            "--seed " +
                std::string(64, 'a') + " --fuel 5000 --memory-limit 65536 --on-alloc-failure unwind --callback-errors");
  line["file"] = "set/a.cnf.xz";
  EXPECT_NE(host::run_command(line).find(" --cnf set/a.cnf.xz "), std::string::npos);
  host::RunCommandOptions options;
  options.time_limit_seconds = 2.5;
  EXPECT_NE(host::run_command(line, options).find(" --timeout 2.5"), std::string::npos);
  line["time_limit_seconds"] = nullptr;  // the line says there was none
  EXPECT_EQ(host::run_command(line, options).find("--timeout"), std::string::npos);
}

TEST(RunCommandTest, PassesTheHyperparameterTextOnlyWhenItIsTheOneTheLineNames) {
  const std::string text = R"({"restarts": 'x'})";
  Json line = generated_line();
  host::RunCommandOptions options;
  options.hyperparameters = text;
  // Older lines have no digest: the text given is taken as the batch's.
  EXPECT_NE(host::run_command(line, options).find(" --hyperparameters '{\"restarts\": '\\''x'\\''}'"),
            std::string::npos);
  line["hyperparameters_sha256"] = host::sha256_hex(text);
  EXPECT_NE(host::run_command(line, options).find(" --hyperparameters '"), std::string::npos);
  line["hyperparameters_sha256"] = host::sha256_hex("{}");
  EXPECT_NE(host::run_command(line, options).find(" --hyperparameters-file HYPERPARAMETERS.json"), std::string::npos);
  EXPECT_NE(host::run_command(line).find(" --hyperparameters-file HYPERPARAMETERS.json"), std::string::npos);
  line["hyperparameters_sha256"] = nullptr;
  EXPECT_EQ(host::run_command(line, options).find("--hyperparameters"), std::string::npos);
}

TEST(RunCommandTest, RefusesALineWithoutSeedOrChallenge) {
  Json line = generated_line();
  line.erase("track");
  EXPECT_THROW(host::run_command(line), host::HostError);
  line = generated_line();
  line.erase("seed");
  EXPECT_THROW(host::run_command(line), host::HostError);
}

}  // namespace
