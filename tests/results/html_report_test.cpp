// The batch's page: everything from the lines shown as text, provenance
// shown or "unknown", replay agreement tied to the batch's runs, plots inside
// the page, and a page written whole or not at all.
#include "host/results/html_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results/run_facts.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

using Json = nlohmann::ordered_json;

const std::string kHostileFile = "set/<img src=x onerror=alert(1)>.cnf";

Json line(std::uint64_t index, const std::string& track, std::optional<std::string> file, bool solved,
          std::int64_t fuel) {
  return Json{{"module", "build/lib/brenmar.so"},
              {"seed", std::string(63, '0') + std::to_string(index % 10)},
              {"outcome", "completed"},
              {"fuel_budget", 1000000},
              {"fuel_used", fuel},
              {"runtime_signature", 42},
              {"max_memory_usage", 1024},
              {"seconds", 0.001},
              {"index", index},
              {"track", track},
              {"run", 0},
              {"file", file ? Json(*file) : Json(nullptr)},
              {"solved", solved},
              {"batch_id", "b1"},
              {"batch_runs", 4u}};
}

host::ReportPage page_of(std::vector<Json> lines) {
  host::ReportPage page;
  for (const Json& one : lines) page.runs.push_back(host::run_facts(one));
  page.lines = std::move(lines);
  page.plots = false;
  return page;
}

// A generated track and a file set whose track text, file name and figures
// are all markup.
host::ReportPage hostile_page() {
  return page_of({line(0, "num_variables=20,clauses_to_variables_permille=3000", std::nullopt, true, 500),
                  line(1, "<b>track</b>", kHostileFile, true, 700), line(2, "<b>track</b>", kHostileFile, false, 900)});
}

TEST(HtmlReportTest, EscapesEveryCharacterThatMarkupKnows) {
  EXPECT_EQ(host::html_escaped("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
}

TEST(HtmlReportTest, ShowsNamesFromTheLinesAsTextOnly) {
  host::ReportPage page = hostile_page();
  page.lines[1]["host"] = "<script>alert(1)</script>";
  page.replay.push_back({1, false, {"fuel_used: certificate <i>1</i>, this run 2"}, std::nullopt, "r:1"});
  const std::string html = host::html_report(page);
  for (const char* injected : {"<img", "<b>", "<script>alert", "<i>"}) {
    EXPECT_EQ(html.find(injected), std::string::npos) << injected;
  }
  EXPECT_NE(html.find("set/&lt;img src=x onerror=alert(1)&gt;.cnf"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The command, once the browser has turned the references back, is the shell's quoted word.
  EXPECT_NE(html.find("--cnf &#39;set/&lt;img src=x onerror=alert(1)&gt;.cnf&#39; --seed"), std::string::npos);
}

TEST(HtmlReportTest, ShowsEachProvenanceKeyWithItsRunsOrUnknown) {
  host::ReportPage page = hostile_page();
  page.lines[0]["tool_version"] = "1.4.0";
  page.lines[1]["tool_version"] = "1.4.0";
  page.lines[0]["host"] = "node-a";
  page.lines[1]["host"] = "node-b";
  page.lines[2]["host"] = "node-b";
  page.lines[0]["command_line"] = Json::array({"sat-host", "bench", "--cnf-dir", "my set"});
  const std::string html = host::html_report(page);
  const auto row = [&html](const std::string& label) {
    const std::size_t at = html.find("<th scope=\"row\">" + label + "</th>");
    EXPECT_NE(at, std::string::npos) << label;
    return html.substr(at, html.find("</tr>", at) - at);
  };
  EXPECT_NE(row("tool version").find("<code>1.4.0</code><br><span class=\"unknown\">unknown</span> for 1 runs"),
            std::string::npos);
  EXPECT_NE(row("machine").find("<code>node-a</code> (1 runs)<br><code>node-b</code> (2 runs)"), std::string::npos);
  EXPECT_NE(row("runs in the batch").find("<code>4</code> (3 on this page)"), std::string::npos);
  EXPECT_NE(row("command line").find("sat-host bench --cnf-dir &#39;my set&#39;"), std::string::npos);
  EXPECT_NE(row("module SHA-256").find(">unknown<"), std::string::npos);
}

TEST(HtmlReportTest, ShowsEachReplayedRunsAgreementAndRefusesAReplayOfOtherRuns) {
  host::ReportPage page = hostile_page();
  const std::string seed = page.lines[2]["seed"];
  page.replay = {{0, true, {}, std::nullopt, "r:1"},
                 {2, false, {"runtime_signature: certificate 1, this run 2"}, seed, "r:2"}};
  const std::string html = host::html_report(page);
  EXPECT_NE(html.find("1 of 2 replayed runs agree"), std::string::npos);
  EXPECT_NE(html.find("not replayed"), std::string::npos);
  EXPECT_NE(html.find("runtime_signature: certificate 1, this run 2"), std::string::npos);

  const auto refusal = [&page](host::ReplayAgreement agreement) {
    host::ReportPage other = page;
    other.replay.push_back(std::move(agreement));
    try {
      host::html_report(other);
    } catch (const host::HostError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(refusal({9, true, {}, std::nullopt, "r:3"}), "r:3: index 9 is no run of these results");
  EXPECT_EQ(refusal({2, true, {}, std::nullopt, "r:3"}), "r:3: run 2 is replayed twice");
  EXPECT_EQ(refusal({1, true, {}, "5e", "r:3"}), "r:3: the replay of another run: run 1 has seed " +
                                                     page.lines[1]["seed"].get<std::string>() +
                                                     ", the replayed one 5e");
}

TEST(HtmlReportTest, ShowsTheAgreementThatAReplaysOwnLinesCarry) {
  std::vector<Json> lines = hostile_page().lines;
  lines[0]["agrees"] = true;
  lines[0]["mismatches"] = Json::array();
  lines[2]["agrees"] = false;
  lines[2]["mismatches"] = Json::array({{{"field", "fuel_used"}, {"certificate", "900"}, {"this_run", "901"}}});
  const std::string html = host::html_report(page_of(lines));
  EXPECT_NE(html.find("1 of 2 replayed runs agree"), std::string::npos);
  EXPECT_NE(html.find("fuel_used: certificate 900, this run 901"), std::string::npos);
}

TEST(HtmlReportTest, CarriesBothPlotsInsideThePageWithIdsOfTheirOwn) {
  host::ReportPage page = hostile_page();
  page.plots = true;
  const std::string html = host::html_report(page);
  EXPECT_EQ(html.find("No plots"), std::string::npos) << "gnuplot (gnuplot-nox) must be installed";
  std::size_t pictures = 0;
  for (std::size_t at = 0; (at = html.find("<svg", at)) != std::string::npos; ++at) ++pictures;
  EXPECT_EQ(pictures, 2u);
  EXPECT_EQ(html.find("<?xml"), std::string::npos);

  std::set<std::string> ids;
  const std::regex id(R"re(\sid=['"]([^'"]*)['"])re");
  for (auto found = std::sregex_iterator(html.begin(), html.end(), id); found != std::sregex_iterator(); ++found) {
    EXPECT_TRUE(ids.insert((*found)[1]).second) << "id " << (*found)[1] << " twice";
  }
  // Nothing is fetched: the only http(s) names are XML namespace names.
  const std::regex fetch(R"re((src|href)\s*=\s*['"]?\s*(https?:)?//)re", std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, fetch));
}

TEST(HtmlReportTest, SaysSoWhenGnuplotIsMissingAndShowsTheRestAllTheSame) {
  host::ReportPage page = hostile_page();
  page.plots = true;
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  const std::string html = host::html_report(page);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_NE(html.find("No plots: gnuplot is not installed"), std::string::npos);
  EXPECT_EQ(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("<table id=\"runs\">"), std::string::npos);
}

TEST(HtmlReportTest, WritesThePageWholeAndNeverOverAResultsFile) {
  const tests::TempFolder temp("html_report_test");
  const std::filesystem::path& folder = temp.path();
  const std::string results = (folder / "results.jsonl").string();
  { std::ofstream(results) << "{}\n"; }
  EXPECT_THROW(host::write_html_report(results, hostile_page()), host::HostError);
  EXPECT_EQ(std::filesystem::file_size(results), 3u);

  const std::string page = (folder / "page.html").string();
  { std::ofstream(page) << "old"; }
  host::write_html_report(page, hostile_page());
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(text.str().substr(text.str().size() - 8), "</html>\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);  // no temporary left
  EXPECT_THROW(host::write_html_report((folder / "no such folder" / "page.html").string(), hostile_page()),
               host::HostError);
}

}  // namespace
