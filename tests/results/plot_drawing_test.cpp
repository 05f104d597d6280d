// The plots as gnuplot draws them through the real tool: every key entry
// sits right of the frames and inside the picture (neither over a frame nor
// cut at the edge), groups go by short names, and a file set's cactus plot
// has its fuel and its CPU-time panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/temp_folder.hpp"
#include "tests/common/text_files.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

const std::string kSatlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib";

struct KeyEntry {
  std::string title;
  double text_end = 0;  // the title is drawn right-aligned, ending here
  double y = 0;
  double sample_end = 0;  // the right end of its line sample
};

struct Frame {
  double left = 1e9, right = 0, top = 0, bottom = 0;
};

// What gnuplot's SVG says of the picture: its size, the frame of each panel
// (spanned by its grid lines) and every key entry.
struct Drawing {
  double width = 0;
  double height = 0;
  std::map<double, Frame> frames;  // by the bottom of the vertical grid lines
  std::vector<KeyEntry> keys;
};

Drawing read_drawing(const std::string& svg) {
  Drawing drawing;
  std::smatch match;
  if (std::regex_search(svg, match, std::regex(R"re(viewBox="0 0 ([0-9.]+) ([0-9.]+)")re"))) {
    drawing.width = std::stod(match[1]);
    drawing.height = std::stod(match[2]);
  }
  const std::regex grid(R"re(class="gridline"\s+d='M([0-9.]+),([0-9.]+) L([0-9.]+),([0-9.]+))re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), grid); it != std::sregex_iterator(); ++it) {
    const double x1 = std::stod((*it)[1]), y1 = std::stod((*it)[2]), x2 = std::stod((*it)[3]), y2 = std::stod((*it)[4]);
    if (x1 != x2) continue;
    // A panel's vertical grid lines share its bottom; the top is the highest.
    Frame& frame = drawing.frames[std::max(y1, y2)];
    frame = {std::min(frame.left, x1), std::max(frame.right, x1),
             frame.right == 0 ? std::min(y1, y2) : std::min({frame.top, y1, y2}), std::max(y1, y2)};
  }
  // An entry: its title, the right-aligned text's anchor, then its sample
  // "M x1,y L x2,y" on the same y.
  const std::regex entry(
      R"re(<g id="gnuplot_plot_[^"]*" ><title>([^<]*)</title>[^]*?translate\(([0-9.]+),([0-9.]+)\)[^>]*text-anchor="end"[^]*?d='M[0-9.]+,([0-9.]+) L([0-9.]+),\4)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entry); it != std::sregex_iterator(); ++it) {
    drawing.keys.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[5])});
  }
  return drawing;
}

struct PlotCase {
  std::string name;
  std::vector<std::string> challenges;  // bench's arguments that give the challenges
  std::string folder;                   // when given, a folder of two SATLIB files made for the case, run too
  // Every key title, once per panel, up to its count of solved runs (which
  // is the solver's affair).
  std::vector<std::string> titles;
  std::size_t panels;

  friend void PrintTo(const PlotCase& entry, std::ostream* out) { *out << entry.name; }
};

class PlotDrawingTest : public testing::TestWithParam<PlotCase> {
 protected:
  tests::TempFolder temp_{"plot_drawing_test"};
};

TEST_P(PlotDrawingTest, KeysSitBesideTheFramesInsideThePicture) {
  const PlotCase& plot = GetParam();
  std::vector<std::string> arguments = {"bench", "--module", BRENMAR_MODULE_PATH,   "--progress",
                                        "none",  "--plot",   temp_.file("plot.svg")};
  arguments.insert(arguments.end(), plot.challenges.begin(), plot.challenges.end());
  if (!plot.folder.empty()) {
    std::filesystem::create_directory(temp_.file(plot.folder));
    for (const char* name : {"uf20-01.cnf", "uf20-02.cnf"}) {
      std::filesystem::copy_file(kSatlib + "/uf20-91/" + name, temp_.file(plot.folder) + "/" + name);
    }
    arguments.insert(arguments.end(), {"--cnf-dir", temp_.file(plot.folder)});
  }
  const tests::ToolRun run = tests::run_sat_host(arguments);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string svg = tests::read_file(temp_.file("plot.svg"));
  const Drawing drawing = read_drawing(svg);
  ASSERT_GT(drawing.width, 0);
  ASSERT_EQ(drawing.frames.size(), plot.panels);

  std::vector<std::string> titles;
  for (const KeyEntry& key : drawing.keys) {
    titles.push_back(key.title.substr(0, key.title.find(" (")));
    // 10-point sans: no glyph of these titles is wider than 0.65 em.
    const double text_start = key.text_end - 0.65 * 10 * static_cast<double>(key.title.size());
    EXPECT_GE(text_start, 0) << key.title << " is cut at the left edge";
    for (const auto& [span, frame] : drawing.frames) {
      const bool apart =
          text_start > frame.right || key.sample_end < frame.left || key.y - 8 > frame.bottom || key.y + 2 < frame.top;
      EXPECT_TRUE(apart) << key.title << " at x " << text_start << ".." << key.sample_end << ", y " << key.y
                         << " reaches over the frame " << frame.left << ".." << frame.right << " x " << frame.top
                         << ".." << frame.bottom;
    }
    EXPECT_LE(key.sample_end, drawing.width) << key.title << "'s sample is cut at the edge";
    EXPECT_LE(key.y, drawing.height) << key.title << " is cut at the bottom";
  }
  std::vector<std::string> expected;
  for (std::size_t panel = 0; panel < plot.panels; ++panel) {
    expected.insert(expected.end(), plot.titles.begin(), plot.titles.end());
  }
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(svg.find(BRENMAR_SHARED_DIR), std::string::npos) << "no absolute path in the picture";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PlotDrawingTest,
    testing::Values(PlotCase{"PhaseTransition",
                             {"--num-variables", "20", "--ratios", "3:5:1", "--seeds", "3", "--track",
                              "num_variables=30,clauses_to_variables_permille=4000"},
                             "",
                             {"n=20, 3 seeds per point", "n=30, 3 seeds per point"},
                             2},
                    PlotCase{"CactusOfFolders",
                             {"--cnf-dir", kSatlib + "/uf50-218", "--cnf-dir", kSatlib + "/uuf50-218", "--cnf-dir",
                              kSatlib + "/uf20-91", "--fuel", "1000000"},
                             "",
                             {"uf50-218", "uuf50-218", "uf20-91"},
                             2},
                    PlotCase{"CactusOfALongName",
                             {kSatlib + "/uf50-218/uf50-01.cnf"},
                             "a-benchmark-set-whose-name-takes-more-room-than-a-fixed-margin-leaves",
                             {"uf50-218", "a-benchmark-set-whose-name-takes-more-room-than-a-fixed-margin-leaves"},
                             2}),
    [](const testing::TestParamInfo<PlotCase>& info) { return info.param.name; });

}  // namespace
