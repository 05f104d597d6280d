// sat-host module-info through the real binary, on the real module, on an
// AArch64 shared object, on a truncated module and on a file that is not
// ELF; and the loader's refusal of a module built for another machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

// A folder of its own per test, removed afterwards.
class ModuleFiles : public testing::Test {
 protected:
  // The first `bytes` bytes of the real module.
  std::string truncated_module(std::size_t bytes) const {
    const std::string path = folder_ + "/truncated.so";
    tests::write_file(path, tests::read_file(BRENMAR_MODULE_PATH).substr(0, bytes));
    return path;
  }
  std::string text_file() const {
    const std::string path = folder_ + "/notes.so";
    tests::write_file(path, "# not a module\n");
    return path;
  }

  tests::TempFolder temp_{"module_info_test"};
  const std::string folder_ = temp_.path().string();
};

std::string sha256_of(const std::string& path) {
  const tests::ToolRun run = tests::run_program("/usr/bin/sha256sum", {path});
  return run.out.substr(0, 64);
}

struct InfoCase {
  const char* name;
  // Which file: "native", "aarch64", "truncated" or "text".
  const char* file;
  int exit_status;
  std::vector<std::string> out_has;  // texts the report holds (the digest is checked for every readable file)
  std::string err_has;
};

class ModuleInfoTest : public ModuleFiles, public testing::WithParamInterface<InfoCase> {};

TEST_P(ModuleInfoTest, DescribesTheFileOrRefusesIt) {
  const InfoCase& c = GetParam();
  const std::string file = c.file == std::string("native")      ? std::string(BRENMAR_MODULE_PATH)
                           : c.file == std::string("aarch64")   ? std::string(BRENMAR_FOREIGN_MODULE_PATH)
                           : c.file == std::string("truncated") ? truncated_module(40)
                                                                : text_file();
  const tests::ToolRun run = tests::run_program(BRENMAR_SAT_HOST_PATH, {"module-info", file});
  ASSERT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
  if (c.exit_status != 0) {
    EXPECT_EQ(run.out, "") << "nothing but the error for a file that is refused";
    EXPECT_TRUE(tests::contains(run.err, file)) << run.err;
    EXPECT_TRUE(tests::contains(run.err, c.err_has)) << run.err;
    return;
  }
  EXPECT_TRUE(tests::contains(run.out, "sha256       " + sha256_of(file) + "\n")) << run.out;
  for (const std::string& part : c.out_has) EXPECT_TRUE(tests::contains(run.out, part)) << part << "\n" << run.out;
}

const std::string kModuleFacts = std::string(BRENMAR_MODULE_PATH) + ".json";

INSTANTIATE_TEST_SUITE_P(
    Files, ModuleInfoTest,
    testing::Values(InfoCase{"NativeModule",
                             "native",
                             0,
                             {"machine      x86_64 (ELF 64-bit, little-endian shared object)\n", "exports      7\n",
                              "  entry_point              function\n", "  __fuel_remaining         data, 8 bytes\n",
                              "build facts  " + kModuleFacts + "\n", "  compiler                 Clang ",
                              "  sources_sha256 ", "  flags "},
                             ""},
                    InfoCase{"Aarch64Module",
                             "aarch64",
                             0,
                             {"machine      aarch64 (ELF 64-bit, little-endian shared object)\n",
                              "  entry_point              function\n", "  __fuel_remaining         data, 8 bytes\n",
                              "build facts  none (no "},
                             ""},
                    InfoCase{"TruncatedFile", "truncated", 2, {}, "is truncated: 40 bytes"},
                    InfoCase{"NonElfFile", "text", 2, {}, "is not an ELF shared object"}),
    [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

// Build facts beside a file they do not describe (a module copied over
// another) are shown with a note that says so.
TEST_F(ModuleFiles, FactsOfAnotherBuildAreMarked) {
  const std::string module = folder_ + "/brenmar.so";
  tests::write_file(module, tests::read_file(BRENMAR_FOREIGN_MODULE_PATH));
  tests::write_file(module + ".json", tests::read_file(kModuleFacts));
  const tests::ToolRun run = tests::run_program(BRENMAR_SAT_HOST_PATH, {"module-info", module});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(tests::contains(run.out, "note: these facts describe another build of the module")) << run.out;

  tests::write_file(module + ".json", "{\"compiler\": [1]}");
  const tests::ToolRun malformed = tests::run_program(BRENMAR_SAT_HOST_PATH, {"module-info", module});
  EXPECT_EQ(malformed.exit_status, 2);
  EXPECT_EQ(malformed.out, "");
  EXPECT_TRUE(tests::contains(malformed.err, module + ".json")) << malformed.err;
}

// The tool given a module for another machine says so, where dlopen would
// only say that it cannot open the file.
TEST(ForeignModuleTest, LoadingItNamesItsMachine) {
  const tests::ToolRun run =
      tests::run_program(BRENMAR_SAT_HOST_PATH, {"module-help", "--module", BRENMAR_FOREIGN_MODULE_PATH});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(tests::contains(run.err, std::string("cannot load module ") + BRENMAR_FOREIGN_MODULE_PATH +
                                           ": it is built for aarch64, and this program runs on x86_64"))
      << run.err;
}

}  // namespace
