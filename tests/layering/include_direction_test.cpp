// The dependency direction, enforced: the real source tree has no include
// against it, and the rules reject such includes when one is planted.
#include "tests/layering/include_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/temp_folder.hpp"
namespace {

// Both tests judge the result of layering::check_tree: this one runs it over the checkout at
// BRENMAR_SOURCE_DIR, the parameterized one over small trees written to the temporary directory.
// The planted cases show that the rules can fail, so an empty report here carries meaning.
TEST(IncludeDirection, SourceTreeFollowsIt) {
  const std::filesystem::path root = BRENMAR_SOURCE_DIR;
  // check_tree skips top folders that do not exist, so a wrong root would yield no violations and
  // pass unnoticed.
  ASSERT_TRUE(std::filesystem::is_directory(root / "host")) << root;
  std::string report;
  for (const auto& violation : layering::check_tree(root)) report += violation.describe() + "\n";
  EXPECT_EQ(report, "");
}

// The file must lie under a folder check_tree walks and end in .cpp, .hpp, .h or .def; otherwise
// it is not scanned and an allowed case passes without testing anything.
struct IncludeCase {
  std::string name;
  std::string file;    // the including source, from the root
  std::string header;  // what it includes
  bool allowed;
};

class PlantedInclude : public testing::TestWithParam<IncludeCase> {};

// Each case is a one-file tree: the file and its one include.
TEST_P(PlantedInclude, IsJudgedByItsLayers) {
  const IncludeCase& c = GetParam();
  const tests::TempFolder temp("include-direction");
  const std::filesystem::path& root = temp.path();
  std::filesystem::create_directories((root / c.file).parent_path());
  std::ofstream(root / c.file) << "// planted\n#include <vector>\n  #  include \"" << c.header << "\"\n";
  const auto found = layering::check_tree(root);
  if (c.allowed) {
    EXPECT_TRUE(found.empty()) << found.front().describe();
  } else {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[0].header, c.header);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedInclude,
    testing::Values(
        IncludeCase{"SupportIncludesRandom", "support/allocator.cpp", "random_streams/pcg32.hpp", false},
        IncludeCase{"RandomIncludesSupport", "random_streams/pcg32.hpp", "support/fault.hpp", true},
        IncludeCase{"ChallengesIncludeAlgorithms", "challenges/satisfiability/x.cpp", "algorithms/seeded_hasher.hpp",
                    false},
        IncludeCase{"AlgorithmsIncludeTheHost", "algorithms/x.cpp", "host/model/formula.hpp", false},
        IncludeCase{"ModuleIncludesAlgorithms", "module/src/entry_point.cpp",
                    "algorithms/satisfiability/brenmar/solve_challenge.hpp", true},
        IncludeCase{"SupportIncludesTheCHeader", "support/owned_list.hpp", "brenmar/module_abi.h", true},
        IncludeCase{"SupportIncludesTheNameList", "support/allocator.cpp", "metering/metering_names.def", false},
        IncludeCase{"ProductCodeIncludesTests", "module/src/x.cpp", "tests/common/formulas.hpp", false},
        IncludeCase{"HostIncludesFaults", "host/cli/generate_command.cpp", "support/fault.hpp", false},
        IncludeCase{"GeneratorIncludesFaults", "host/generator/generator.cpp", "support/fault.hpp", true},
        IncludeCase{"GeneratorIncludesChallenges", "host/generator/generator.hpp",
                    "challenges/satisfiability/generate_instance.hpp", true},
        IncludeCase{"GeneratorIncludesRandom", "host/generator/generator.cpp", "random_streams/pcg32.hpp", false},
        IncludeCase{"FormatsIncludeChallenges", "host/formats/track_text.hpp", "challenges/satisfiability/track.hpp",
                    false},
        IncludeCase{"FormatsIncludeTheRuntime", "host/formats/challenge_json.hpp", "host/runtime/module_handle.hpp",
                    false},
        IncludeCase{"ModelIncludesTheRuntime", "host/model/formula.hpp", "host/runtime/module_call.hpp", false},
        IncludeCase{"RuntimeIncludesTheModel", "host/runtime/module_call.hpp", "host/model/formula.hpp", true},
        IncludeCase{"BatchIncludesTheTool", "host/batch/bench.cpp", "host/cli/run_tool.hpp", false},
        IncludeCase{"ResultsIncludeTheBatch", "host/results/run_facts.cpp", "host/batch/batch_plan.hpp", false},
        IncludeCase{"ResultsIncludeTheRuntime", "host/results/run_facts.cpp", "host/runtime/module_handle.hpp", false},
        IncludeCase{"ResultsIncludeTheFormats", "host/results/run_facts.cpp", "host/formats/track_text.hpp", true},
        IncludeCase{"BatchIncludesTheResults", "host/batch/bench.cpp", "host/results/summary.hpp", true},
        IncludeCase{"ToolIncludesANewHostLibrary", "host/cli/x_command.cpp", "host/certificate/x.hpp", true},
        IncludeCase{"NewHostLibraryIncludesAlgorithms", "host/certificate/x.cpp", "algorithms/seeded_hasher.hpp",
                    false},
        IncludeCase{"NewHostLibraryIncludesTheBatch", "host/certificate/x.cpp", "host/batch/bench.hpp", true},
        IncludeCase{"HeaderBesideTheFile", "metering/pass/plugin.cpp", "metering_pass.hpp", true}),
    [](const testing::TestParamInfo<IncludeCase>& info) { return info.param.name; });

}  // namespace
