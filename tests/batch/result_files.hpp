// What the tests of result files share: a temporary folder per test, whole
// file contents, the result lines of a file and the summary part of bench's
// output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace tests {

// The result lines of a file; a test failure for any line that is not a
// whole JSON object ending in a line feed.
inline std::vector<nlohmann::json> read_result_lines(const std::string& path) {
  const std::string text = read_file(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends in an unfinished line";
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
    EXPECT_TRUE(lines.back().is_object()) << path << ": not a result line: " << line;
  }
  return lines;
}

// bench's output from the summary table on: what `report` prints.
inline std::string summary_part(const std::string& out) {
  if (out.starts_with("track ")) return out;
  const std::size_t table = out.find("\ntrack ");
  return table == std::string::npos ? out : out.substr(table + 1);
}

class ResultFilesTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // `sat-host bench --progress none` and the arguments.
  static ToolRun bench(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"bench", "--progress", "none"});
    return run_sat_host(arguments);
  }

  tests::TempFolder temp_{"result_files"};
  std::string folder_ = temp_.path().string();
};

}  // namespace tests
