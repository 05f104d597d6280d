// Bundles through the real tool: a batch packed in one folder replays from
// another with its inputs gone; the reader's module decides what runs; a
// hostile bundle is refused, naming the entry, with nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSatlib = BRENMAR_SHARED_DIR "/data/satlib/uf20-91/";
constexpr char kHyperparameters[] = "{\"flips_per_variable\":35}";

// sat-host run in `folder`, with its private folders made under `tmp`.
tests::ToolRun sat_host_in(const fs::path& folder, const fs::path& tmp, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-C", folder.string(), "TMPDIR=" + tmp.string(), BRENMAR_SAT_HOST_PATH});
  return tests::run_program("/usr/bin/env", arguments);
}

bool has_private_folders(const fs::path& tmp) {
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("sat-host-bundle-")) return true;
  }
  return false;
}

// One bundle for the suite: a batch of two DIMACS files and one generated
// track, two shards, with a hyperparameter text, packed in a folder that is
// then removed with every input.
class BundleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_.emplace("bundle_test");
    const fs::path sender = shared_->path() / "sender";
    fs::create_directories(sender / "d");
    fs::create_directories(shared_->path() / "tmp");
    fs::copy_file(kSatlib + "uf20-01.cnf", sender / "d/a.cnf");
    fs::copy_file(kSatlib + "uf20-02.cnf", sender / "d/b.cnf");
    for (const char* shard : {"0/2", "1/2"}) {
      const tests::ToolRun bench = sat_host_in(
          sender, tmp(),
          {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--cnf-dir", "d", "--seeds", "2", "--shard",
           shard, "--hyperparameters", kHyperparameters, "--out", std::string("r") + shard[0] + ".jsonl"});
      ASSERT_EQ(bench.exit_status, 0) << bench.err;
    }
    const tests::ToolRun pack = sat_host_in(sender, tmp(),
                                            {"pack", "r0.jsonl", "r1.jsonl", "--module", BRENMAR_MODULE_PATH,
                                             "--hyperparameters", kHyperparameters, "-o", bundle()});
    ASSERT_EQ(pack.exit_status, 0) << pack.err;
    ASSERT_NE(pack.out.find("4 result line(s), 2 file(s), 1 hyperparameter text(s)"), std::string::npos) << pack.out;
    fs::remove_all(sender);
    fs::create_directories(shared_->path() / "reader");
  }
  static void TearDownTestSuite() { shared_.reset(); }

  static fs::path tmp() { return shared_->path() / "tmp"; }
  static fs::path reader() { return shared_->path() / "reader"; }
  static std::string bundle() { return shared_->file("batch.tgz"); }

  static std::optional<tests::TempFolder> shared_;
};

std::optional<tests::TempFolder> BundleTest::shared_;

TEST_F(BundleTest, ReplaysFromAnotherFolderWithTheInputsGone) {
  const tests::ToolRun run =
      sat_host_in(reader(), tmp(), {"replay", "--module", BRENMAR_MODULE_PATH, "--progress", "none", bundle()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("replay: 4 of 4 run(s) agree"), std::string::npos) << run.out;
  EXPECT_FALSE(has_private_folders(tmp()));
}

TEST_F(BundleTest, VerifyChecksEveryRunOfTheBundle) {
  const tests::ToolRun run =
      sat_host_in(reader(), tmp(), {"verify", "--module", BRENMAR_MODULE_PATH, "--bundle", bundle()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("replay: 4 of 4 run(s) agree"), std::string::npos) << run.out;
  EXPECT_FALSE(has_private_folders(tmp()));
}

TEST_F(BundleTest, ASampleReplaysOnlyItsRuns) {
  const tests::ToolRun run = sat_host_in(
      reader(), tmp(), {"replay", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--sample", "2", bundle()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("replay: 2 of 2 run(s) agree"), std::string::npos) << run.out;
}

struct ModuleCase {
  std::string name;
  bool other_module = false;  // the reader's module is another build (another digest)
  std::vector<std::string> flags;
  int exit_status = 0;
  std::string says;

  friend void PrintTo(const ModuleCase& entry, std::ostream* out) { *out << entry.name; }
};

class BundleModuleTest : public BundleTest, public testing::WithParamInterface<ModuleCase> {};

TEST_P(BundleModuleTest, TheReadersModuleDecides) {
  std::string module = BRENMAR_MODULE_PATH;
  if (GetParam().other_module) {
    // The same code with one byte more: another digest, still loadable.
    module = (reader() / "other.so").string();
    fs::copy_file(BRENMAR_MODULE_PATH, module, fs::copy_options::overwrite_existing);
    std::ofstream(module, std::ios::app | std::ios::binary) << '\0';
  }
  std::vector<std::string> arguments = {"replay", "--module", module, "--progress", "none"};
  arguments.insert(arguments.end(), GetParam().flags.begin(), GetParam().flags.end());
  arguments.push_back(bundle());
  const tests::ToolRun run = sat_host_in(reader(), tmp(), arguments);
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(GetParam().says), std::string::npos) << run.out << run.err;
  EXPECT_FALSE(has_private_folders(tmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleModuleTest,
    testing::Values(ModuleCase{"SameDigest", false, {}, 0, "replay: 4 of 4 run(s) agree"},
                    ModuleCase{"OtherDigest", true, {}, 2, "--trust-bundled-module"},
                    ModuleCase{"AnyModule", true, {"--any-module"}, 0, "note: module_sha256"},
                    ModuleCase{
                        "TrustBundledModule", true, {"--trust-bundled-module"}, 0, "replay: 4 of 4 run(s) agree"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BundleTest, AnOtherModuleIsRefusedNamingBothDigestsAndTheBuildFacts) {
  const std::string module = (reader() / "named.so").string();
  fs::copy_file(BRENMAR_MODULE_PATH, module, fs::copy_options::overwrite_existing);
  std::ofstream(module, std::ios::app | std::ios::binary) << '\0';
  const tests::ToolRun run = sat_host_in(reader(), tmp(), {"replay", "--module", module, bundle()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("compiler"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no build facts"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(module), std::string::npos) << run.err;
}

struct PackRefusal {
  std::string name;
  std::vector<std::string> arguments;  // after "pack r.jsonl"; "OTHER" stands for another module build
  std::string says;

  friend void PrintTo(const PackRefusal& entry, std::ostream* out) { *out << entry.name; }
};

class PackRefusalTest : public testing::TestWithParam<PackRefusal> {};

TEST_P(PackRefusalTest, WritesNoBundle) {
  const tests::TempFolder folder("bundle_pack_test");
  fs::create_directories(folder.path() / "d");
  fs::create_directories(folder.path() / "e");
  fs::copy_file(kSatlib + "uf20-01.cnf", folder.path() / "d/a.cnf");
  const tests::ToolRun bench = sat_host_in(folder.path(), folder.path(),
                                           {"bench", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--cnf-dir",
                                            "d", "--hyperparameters", kHyperparameters, "--out", "r.jsonl"});
  ASSERT_EQ(bench.exit_status, 0) << bench.err;
  fs::copy_file(BRENMAR_MODULE_PATH, folder.path() / "other.so");
  std::ofstream(folder.file("other.so"), std::ios::app | std::ios::binary) << '\0';
  std::vector<std::string> arguments = {"pack", "r.jsonl"};
  for (const std::string& argument : GetParam().arguments)
    arguments.push_back(argument == "OTHER" ? "other.so" : argument);
  const std::string before = [&] {
    std::ifstream in(folder.file("d/a.cnf"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const tests::ToolRun run = sat_host_in(folder.path(), folder.path(), arguments);
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder.path() / "b.tgz"));
  std::ifstream after(folder.file("d/a.cnf"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackRefusalTest,
    testing::Values(
        PackRefusal{"ModuleOfAnotherDigest",
                    {"--module", "OTHER", "--hyperparameters", kHyperparameters, "-o", "b.tgz"},
                    "it is not the module that made them"},
        PackRefusal{"HyperparameterTextMissing", {"--module", BRENMAR_MODULE_PATH, "-o", "b.tgz"}, "give its text"},
        PackRefusal{"OutputOverAChallengeFile",
                    {"--module", BRENMAR_MODULE_PATH, "--hyperparameters", kHyperparameters, "-o", "d/a.cnf"},
                    "d/a.cnf"},
        PackRefusal{
            "FileOutsideTheRoot",
            {"--root", "e", "--module", BRENMAR_MODULE_PATH, "--hyperparameters", kHyperparameters, "-o", "b.tgz"},
            "lies outside --root"}),
    [](const auto& info) { return info.param.name; });

struct HostileCase {
  std::string name;
  std::string says;

  friend void PrintTo(const HostileCase& entry, std::ostream* out) { *out << entry.name; }
};

class HostileBundleTest : public BundleTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBundleTest, IsRefusedBeforeAnythingRuns) {
  const std::string hostile = (reader() / (GetParam().name + ".tgz")).string();
  const tests::ToolRun made = tests::run_program(
      "/usr/bin/python3", {BRENMAR_TEST_SOURCE_DIR "/hostile_bundle.py", bundle(), hostile, GetParam().name});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const tests::ToolRun run = sat_host_in(
      reader(), tmp(),
      {"replay", "--module", BRENMAR_MODULE_PATH, "--progress", "none", "--max-input-bytes", "16777216", hostile});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(run.out.find("replay:"), std::string::npos) << "a replay ran: " << run.out;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  EXPECT_FALSE(has_private_folders(tmp()));
  EXPECT_FALSE(fs::exists(tmp() / "x"));
  EXPECT_FALSE(fs::exists(shared_->path() / "x"));
  fs::remove(hostile);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileBundleTest,
                         testing::Values(HostileCase{"symlink", "a symbolic link, not a regular file"},
                                         HostileCase{"device", "a character device, not a regular file"},
                                         HostileCase{"dot_dot", "entry ../x: a name with a \"..\" part"},
                                         HostileCase{"absolute", "entry /tmp/x: an absolute name"},
                                         HostileCase{"oversized", "beyond the input cap of 16777216 bytes"},
                                         HostileCase{"digest_mismatch", "not the digest its name says"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
