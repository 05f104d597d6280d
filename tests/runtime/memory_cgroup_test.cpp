// Where a resident-set limit can be left to the kernel: the tool's own
// cgroup v2 folder when it is delegated (writable subtree control, the
// memory controller available), read from fixture files laid out as the
// kernel mounts the hierarchy; anything else names why not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/runtime/memory_cgroup.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

struct PlaceCase {
  std::string name;
  std::map<std::string, std::string> files;  // below the fixture's root -> content
  std::string self_cgroup;
  bool delegated;
  std::string reason_part = "";

  friend void PrintTo(const PlaceCase& entry, std::ostream* out) { *out << entry.name; }
};

class MemoryCgroupPlaceTest : public testing::TestWithParam<PlaceCase> {
 protected:
  tests::TempFolder root_{"memory_cgroup_test"};
};

TEST_P(MemoryCgroupPlaceTest, IsTheToolsOwnCgroupOnlyWhenDelegated) {
  for (const auto& [name, content] : GetParam().files) {
    const std::filesystem::path file = root_.path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }
  const host::MemoryCgroupPlace place = host::find_memory_cgroup(root_.path(), GetParam().self_cgroup);
  ASSERT_EQ(place.parent.has_value(), GetParam().delegated) << place.reason;
  if (!place.parent) {
    EXPECT_NE(place.reason.find(GetParam().reason_part), std::string::npos) << place.reason;
    return;
  }
  EXPECT_EQ(*place.parent, root_.path() / "user/job");
  // The memory controller is enabled for the tool's children.
  std::ifstream subtree(root_.path() / "user/job/cgroup.subtree_control");
  std::string text((std::istreambuf_iterator<char>(subtree)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("memory"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryCgroupPlaceTest,
    testing::Values(
        PlaceCase{"Delegated",
                  {{"user/job/cgroup.controllers", "cpu memory pids\n"}, {"user/job/cgroup.subtree_control", ""}},
                  "0::/user/job\n",
                  true},
        PlaceCase{"AlreadyEnabled",
                  {{"user/job/cgroup.controllers", "memory\n"}, {"user/job/cgroup.subtree_control", "memory\n"}},
                  "0::/user/job\n",
                  true},
        PlaceCase{"OnlyAVersionOneHierarchy", {}, "4:memory:/user/job\n", false, "no cgroup v2 hierarchy"},
        PlaceCase{"NoSubtreeControl",
                  {{"user/job/cgroup.controllers", "memory\n"}},
                  "0::/user/job\n",
                  false,
                  "cgroup.subtree_control is not writable"},
        PlaceCase{"MemoryNotDelegated",
                  {{"user/job/cgroup.controllers", "cpu pids\n"}, {"user/job/cgroup.subtree_control", ""}},
                  "0::/user/job\n",
                  false,
                  "memory controller is not delegated"},
        PlaceCase{"OutsideTheMount", {}, "0::/../elsewhere\n", false, "outside the mount"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
