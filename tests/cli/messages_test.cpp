// What the tool says when an input is not what it should be, through the
// real binary: each message names the thing and the reason, briefly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

// Feeds the tool unusable modules, instances, solutions and reports, and checks the exit status
// and a fragment of standard error. A fixture builds the bad files once per suite in a fresh
// temporary folder, and the table of cases refers to them through a placeholder. The last test
// succeeds instead: it runs the tool from inside that folder to show how a bare module name is
// resolved.
const std::string kUf20 = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";

class Messages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("messages_test");
    folder_ = temp_->path().string();
    // A raw .lzma stream, a form the tool does not decompress.
    std::ofstream(folder_ + "/packed.cnf", std::ios::binary) << std::string("\x5d\x00\x00\x80\x00junk", 9);
    std::filesystem::create_directory(folder_ + "/a-folder");
    std::ofstream(folder_ + "/long-outcome.jsonl")
        << "{\"track\":\"t\",\"outcome\":\"" << std::string(2000, 'x') << "\",\"solved\":false,\"seconds\":0}\n";
    std::ofstream(folder_ + "/negative-budget.jsonl")
        << "{\"track\":\"t\",\"outcome\":\"out_of_fuel\",\"solved\":false,\"seconds\":0,\"fuel_used\":null,"
           "\"fuel_budget\":-1,\"max_memory_usage\":null}\n";
  }
  static void TearDownTestSuite() { temp_.reset(); }
  static std::optional<tests::TempFolder> temp_;
  static std::string folder_;
};

std::optional<tests::TempFolder> Messages::temp_;
std::string Messages::folder_;

struct MessageCase {
  std::string name;
  std::vector<std::string> arguments;  // FOLDER/ is replaced by the fixture's folder
  int exit_status;
  std::string expected;  // in standard error
};

// Messages already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ToolMessages : public Messages, public testing::WithParamInterface<MessageCase> {};

TEST_P(ToolMessages, NameTheInputAndTheReason) {
  const MessageCase& c = GetParam();
  std::vector<std::string> arguments;
  // Taken by value because the placeholder is rewritten in the copy.
  for (std::string argument : c.arguments) {
    // The cases are built before the folder exists, hence the placeholder. Cutting 6 characters
    // keeps the slash: FOLDER/a-folder becomes the folder's path followed by /a-folder.
    if (argument.rfind("FOLDER/", 0) == 0) argument = folder_ + argument.substr(6);
    arguments.push_back(argument);
  }
  const tests::ToolRun run = tests::run_sat_host(arguments);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  // Applies to each case, but bites on the 2000-letter outcome, which would break the limit if
  // repeated whole.
  EXPECT_LT(run.err.size(), 400u) << "a message, not a dump";
}

// In HostTextAllocationRefused the text {} needs 2 bytes and the limit is 1, so the first request
// already fails and no solution is recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolMessages,
    testing::Values(
        MessageCase{"ModuleWithoutASlashIsAPath",
                    {"solve", "--cnf", kUf20, "--module", "no-such-module.so"},
                    2,
                    "cannot load module no-such-module.so: ./no-such-module.so: cannot open shared object file"},
        MessageCase{"FolderAsSolutionFile",
                    {"verify", "--cnf", kUf20, "--solution", "FOLDER/a-folder"},
                    2,
                    "a-folder: Is a directory"},
        MessageCase{"CompressedCnf",
                    {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", "FOLDER/packed.cnf"},
                    2,
                    "packed.cnf:1: parse error: the input looks compressed (lzma data), not DIMACS text"},
        MessageCase{"HostTextAllocationRefused",
                    {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", kUf20, "--hyperparameters", "{}",
                     "--memory-limit", "1"},
                    86,
                    "the call did not return: the host's request for 2 bytes for the hyperparameter text was "
                    "refused; solutions: 0 recorded"},
        MessageCase{"ReportShortensALongBadValue",
                    {"report", "FOLDER/long-outcome.jsonl"},
                    2,
                    "xxx... (2002 characters), expected completed, out_of_fuel, "},
        MessageCase{"ReportRefusesANegativeBudget",
                    {"report", "FOLDER/negative-budget.jsonl"},
                    2,
                    "the key \"fuel_budget\" holds -1, expected a budget of 0 or more"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// A module named without a slash is the file of that name in the working
// folder, not one the dynamic loader finds on its search path.
TEST_F(Messages, ModuleWithoutASlashLoadsTheFileHere) {
  // The working folder belongs to the whole test process, so it is saved here and put back before
  // the checks.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::copy_file(BRENMAR_MODULE_PATH, folder_ + "/copied.so");
  std::filesystem::current_path(folder_);
  // Runs inside the folder, so a relative instance path would be looked up there too.
  const tests::ToolRun run = tests::run_sat_host({"solve", "--module", "copied.so", "--cnf", kUf20, "--json"});
  std::filesystem::current_path(saved);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The report must give the module name as typed, with no folder added.
  EXPECT_NE(run.out.find("\"module\":\"copied.so\""), std::string::npos) << run.out;
}

}  // namespace
