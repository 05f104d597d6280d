// The hyperparameter text through the real module: the host runtime loads the
// metered brenmar.so and hands each text to entry_point with a one-variable
// challenge.  An accepted text gives success, a malformed one the panic error
// with one report on standard error; either way the host's buffer is released
// once and no block stays live.
//
// The public JSON parsing suite drives most of it: every n_ file must be
// rejected, every y_ file accepted exactly when its top-level value is an
// object, and each i_ file (where JSON leaves the verdict to the reader) gets
// the verdict written in the table below, with the rule it follows from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

// The handle is made on the first call and never deleted, so the tests of this process share one
// loaded module and no unloading takes place at exit.
const host::ModuleHandle& module() {
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

const std::filesystem::path kSuiteFolder =
    std::filesystem::path(BRENMAR_SHARED_DIR) / "data/json-test-suite/test_parsing";

// Binary mode hands the bytes on unchanged, which matters for files holding UTF-16, NUL or stray
// high bytes. A file that cannot be opened fails the test but still yields an empty string, so the
// caller carries on with no bytes.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) ADD_FAILURE() << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The suite's files whose names start with `prefix`, sorted; a missing or
// empty folder fails the calling test.
std::vector<std::filesystem::path> suite_files(const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(kSuiteFolder)) {
    ADD_FAILURE() << "the JSON test suite is missing: " << kSuiteFolder;
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(kSuiteFolder)) {
    const std::string name = entry.path().filename().string();
    // With position 0 rfind can match at the start of the name alone, so this is a starts-with
    // test.
    if (entry.is_regular_file() && name.rfind(prefix, 0) == 0 && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  // directory_iterator promises no order; sorting keeps the sequence of calls and failures the
  // same from run to run.
  std::sort(files.begin(), files.end());
  if (files.empty()) ADD_FAILURE() << "no " << prefix << " files in " << kSuiteFolder;
  return files;
}

struct BoundaryCall {
  host::CallResult result;
  std::string reports;  // what the module wrote to standard error
};

// Calls the entry point once with one variable, no clauses and the default seed, so the text is
// the one input that varies between calls. What is written to standard error during the call ends
// up in reports.
BoundaryCall call_with_text(const std::string& text) {
  host::Formula formula;
  formula.num_variables = 1;
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::CallOptions options;
  options.hyperparameters = text;
  // The capture covers the call alone. gtest allows one standard error capture at a time, so it is
  // opened just before the call and closed right after it, before any check runs.
  testing::internal::CaptureStderr();
  BoundaryCall call{host::call_entry_point(module(), *layout.challenge(), options), {}};
  call.reports = testing::internal::GetCapturedStderr();
  return call;
}

// One call's verdict, and the buffer and ledger rules that hold for both.
void expect_verdict(const std::string& text, bool accepted, const std::string& what) {
  // Many files pass through one test, so this trace is what names the file in a failure message.
  SCOPED_TRACE(what);
  const BoundaryCall call = call_with_text(text);
  EXPECT_EQ(call.result.leaked_blocks, 0u);
  EXPECT_EQ(call.result.ledger_violations, 0u);
  // An empty text is expected to cause no release, any other length exactly one, whether the text
  // was accepted or not.
  EXPECT_EQ(call.result.text_buffer_releases, text.empty() ? 0u : 1u);
  if (accepted) {
    EXPECT_TRUE(call.result.ok) << call.reports;
    EXPECT_EQ(call.reports, "");
    return;
  }
  EXPECT_FALSE(call.result.ok) << "accepted";
  // A text accepted by mistake has no error or report to look at, so the checks below would merely
  // repeat the failure.
  if (call.result.ok) return;
  // The caller gets the fixed panic text; what the defect was and where it stood is told on
  // standard error, which the next checks read.
  EXPECT_EQ(call.result.error_message, BRENMAR_PANIC_MESSAGE);
  EXPECT_NE(call.reports.find("malformed hyperparameters: "), std::string::npos) << call.reports;
  EXPECT_NE(call.reports.find(" at line "), std::string::npos) << call.reports;
  EXPECT_NE(call.reports.find(", column "), std::string::npos) << call.reports;
  // The first newline must also be the last byte, which holds for one finished line. An empty
  // capture would pass this check too, since 0 - 1 wraps round to npos, but the finds above fail
  // on it.
  EXPECT_EQ(call.reports.find('\n'), call.reports.size() - 1) << "not exactly one report: " << call.reports;
}

// Looks at the first byte that is not JSON whitespace, which settles the kind of a well-formed
// text: " {}" gives true, "[{}]" gives false. The rest is not examined, so the result predicts
// acceptance only for texts known to be valid. Empty or blank text finds nothing and gives false.
bool top_level_is_object(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string::npos && text[first] == '{';
}

// The reason for a rejection is not told apart here: a file that breaks the grammar and one that
// merely holds no object both pass.
TEST(JsonTestSuite, EveryRejectFileIsRejected) {
  for (const auto& file : suite_files("n_")) expect_verdict(read_file(file), false, file.filename().string());
}

TEST(JsonTestSuite, AcceptFilesAreAcceptedExactlyWhenTheyHoldAnObject) {
  for (const auto& file : suite_files("y_")) {
    // The expected verdict is worked out from the same bytes that are sent, so a valid array,
    // string or number becomes a required rejection.
    const std::string text = read_file(file);
    expect_verdict(text, top_level_is_object(text), file.filename().string());
  }
}

// ---- the i_ files: what the reader does and why ----
//
// Every i_ file but two holds an array, so through the boundary the file
// itself is rejected by the one-object rule alone.  To show the rule each file
// is really about, its content is also given as the value of a member,
// {"value": <content>}, where only the rules on values apply.

struct ImplementationDefined {
  // The name below the suite folder; upper_camel also turns it into the test's name.
  const char* file;
  // The two verdicts differ where the content is a good value but no object by itself: an array
  // holding 123e-10000000 is rejected alone and accepted as a member.
  bool file_accepted;
  bool member_accepted;
  // Shown in failure messages; no check depends on its wording.
  const char* reason;
};

// No row accepts the bare file, so the second verdict is the one that tells the rules on values
// apart.
const ImplementationDefined kImplementationDefined[] = {
    {"i_number_double_huge_neg_exp.json", false, true, "123.456e-789 underflows: it becomes 0, no defect"},
    {"i_number_huge_exp.json", false, false, "0.4e006699...: magnitude too large for a double"},
    {"i_number_neg_int_huge_exp.json", false, false, "-1e+9999: magnitude too large for a double"},
    {"i_number_pos_double_huge_exp.json", false, false, "1.5e+9999: magnitude too large for a double"},
    {"i_number_real_neg_overflow.json", false, false, "-123123e100000: magnitude too large for a double"},
    {"i_number_real_pos_overflow.json", false, false, "123123e100000: magnitude too large for a double"},
    {"i_number_real_underflow.json", false, true, "123e-10000000 underflows: it becomes 0, no defect"},
    {"i_number_too_big_neg_int.json", false, true, "an integer beyond 64 bits is held as a double"},
    {"i_number_too_big_pos_int.json", false, true, "an integer beyond 64 bits is held as a double"},
    {"i_number_very_big_negative_int.json", false, true, "an integer beyond 64 bits is held as a double"},
    {"i_object_key_lone_2nd_surrogate.json", false, false, "\\uDFAA in a key: a lone low surrogate is a defect"},
    {"i_string_1st_surrogate_but_2nd_missing.json", false, false, "\\uDADA alone: a lone high surrogate is a defect"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false, false,
     "\\uD888\\u1234: a high surrogate must be followed by an escaped low one"},
    {"i_string_UTF-16LE_with_BOM.json", false, false,
     "UTF-16: the byte 0xFF starts no value (the bytes are read as UTF-8)"},
    {"i_string_UTF-8_invalid_sequence.json", false, true, "raw bytes in a string are kept; UTF-8 is not validated"},
    {"i_string_UTF8_surrogate_U+D800.json", false, true,
     "raw bytes ED A0 80 are kept: only \\u escapes must be scalar values, UTF-8 is not validated"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false, false,
     "\\uD800\\n: a high surrogate must be followed by an escaped low one"},
    {"i_string_incomplete_surrogate_pair.json", false, false, "\\uDd1e is a lone low surrogate: a defect"},
    {"i_string_incomplete_surrogates_escape_valid.json", false, false,
     "\\uD800\\uD800: a high surrogate must be followed by an escaped low one"},
    {"i_string_invalid_lonely_surrogate.json", false, false, "\\ud800 alone: a lone high surrogate is a defect"},
    {"i_string_invalid_surrogate.json", false, false,
     "\\ud800abc: a high surrogate must be followed by an escaped low one"},
    {"i_string_invalid_utf-8.json", false, true, "the raw byte FF is kept; UTF-8 is not validated"},
    {"i_string_inverted_surrogates_U+1D11E.json", false, false, "\\uDd1e first: a lone low surrogate is a defect"},
    {"i_string_iso_latin_1.json", false, true, "the raw byte E9 is kept; UTF-8 is not validated"},
    {"i_string_lone_second_surrogate.json", false, false, "\\uDFAA alone: a lone low surrogate is a defect"},
    {"i_string_lone_utf8_continuation_byte.json", false, true, "the raw byte 81 is kept; UTF-8 is not validated"},
    {"i_string_not_in_unicode_range.json", false, true, "raw bytes F4 BF BF BF are kept; UTF-8 is not validated"},
    {"i_string_overlong_sequence_2_bytes.json", false, true, "raw bytes C0 AF are kept; UTF-8 is not validated"},
    {"i_string_overlong_sequence_6_bytes.json", false, true, "raw bytes FC 83 BF... are kept; UTF-8 is not validated"},
    {"i_string_overlong_sequence_6_bytes_null.json", false, true,
     "raw bytes FC 80 80... are kept; UTF-8 is not validated"},
    {"i_string_truncated-utf-8.json", false, true, "raw bytes E0 FF are kept; UTF-8 is not validated"},
    {"i_string_utf16BE_no_BOM.json", false, false,
     "UTF-16: the byte 0x00 starts no value (the bytes are read as UTF-8)"},
    {"i_string_utf16LE_no_BOM.json", false, false,
     "UTF-16: the byte 0x00 after '[' starts no value (the bytes are read as UTF-8)"},
    {"i_structure_500_nested_arrays.json", false, false, "500 nested arrays: deeper than 127 levels"},
    {"i_structure_UTF-8_BOM_empty_object.json", false, false,
     "a byte order mark is not one of the four whitespace bytes, so the text does not begin with '{'"},
};

// Comparing the whole sets catches drift in both directions: a suite file that has no row, and a
// row whose file is gone.
TEST(JsonTestSuite, EveryImplementationDefinedFileHasAVerdict) {
  std::set<std::string> listed;
  for (const ImplementationDefined& entry : kImplementationDefined) listed.insert(entry.file);
  std::set<std::string> present;
  for (const auto& file : suite_files("i_")) present.insert(file.filename().string());
  EXPECT_EQ(listed, present);
}

// gtest finds this function by argument-dependent lookup. Without it a row would be printed as raw
// bytes, including pointers that can change from run to run.
void PrintTo(const ImplementationDefined& entry, std::ostream* out) { *out << entry.file; }

class ImplementationDefinedFile : public testing::TestWithParam<ImplementationDefined> {};

TEST_P(ImplementationDefinedFile, GetsItsStatedVerdict) {
  const ImplementationDefined& entry = GetParam();
  const std::string content = read_file(kSuiteFolder / entry.file);
  // Empty content would make the member text {"value": }, which is rejected for a reason that has
  // nothing to do with the row.
  ASSERT_FALSE(content.empty());
  // The row's reason explains this verdict only if the content starts an object. For other content
  // the one-object rule decides, and the message says so.
  expect_verdict(content, entry.file_accepted,
                 std::string("the file, because ") + (top_level_is_object(content) ? entry.reason : "it is no object"));
  // The bytes are pasted in unchanged, so a defect inside them stays one: 500 nested arrays are
  // still too deep one level further down. A line end after the content is plain whitespace before
  // the closing brace.
  expect_verdict("{\"value\": " + content + "}", entry.member_accepted, std::string("as a member: ") + entry.reason);
}

// "i_string_UTF-16LE_with_BOM.json" -> "IStringUTF16LEWithBOM"
std::string upper_camel(const std::string& file) {
  // gtest does not take characters such as '-', '+' or '.' in a test name, so they are dropped and
  // mark where the next word starts.
  std::string name;
  bool start = true;
  // The name must have at least the five characters of ".json"; with fewer the length would wrap
  // round.
  for (const char c : file.substr(0, file.size() - std::string(".json").size())) {
    // The cast keeps negative char values out of isalnum and toupper, where they would be
    // undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      start = true;
      continue;
    }
    // Only the first character of a word is changed, so the capitals of "U+D800" survive as
    // "UD800", and digits pass through as they are.
    name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Suite, ImplementationDefinedFile, testing::ValuesIn(kImplementationDefined),
                         [](const auto& info) { return upper_camel(info.param.file); });

// ---- memory and fuel of an accepted text ----

TEST(HyperparameterText, AcceptedTextLowersCurrentUsageByItsCapacity) {
#ifndef BRENMAR_MODULE_METERED
  // GTEST_SKIP returns from the test, so in such a build none of the counter checks below run.
  GTEST_SKIP() << "this build's brenmar.so has no metering pass, so it keeps no counters";
#endif
  // The text mixes strings of several lengths with nested containers and gives the key x twice, so
  // a value already read has to be dropped as well.
  const std::string text = R"({"walk": 0.567, "names": ["a", "bb", "a text long enough to grow its buffer twice"],)"
                           R"( "nested": {"x": [1, [2, [3]]], "x": {"y": -4}}, "flag": true})";
  host::Formula formula;
  formula.num_variables = 1;
  const host::ChallengeLayout layout(formula, host::Seed{});
  host::CallOptions with_text;
  with_text.hyperparameters = text;
  // This is the baseline: the same challenge and default options without a text, so a difference
  // between the two results comes from the text.
  const host::CallResult absent = host::call_entry_point(module(), *layout.challenge(), {});
  const host::CallResult present = host::call_entry_point(module(), *layout.challenge(), with_text);
  ASSERT_TRUE(absent.ok) << absent.error_message;
  ASSERT_TRUE(present.ok) << present.error_message;
  EXPECT_EQ(present.leaked_blocks, 0u);
  EXPECT_EQ(present.text_buffer_releases, 1u);

  // The map was counted in and out again; only the host's buffer, never
  // counted in, comes off.
  EXPECT_EQ(present.curr_memory_usage, absent.curr_memory_usage - static_cast<std::int64_t>(text.size()));
  EXPECT_GT(present.total_memory_usage, absent.total_memory_usage) << "the map's allocations were not counted";
  EXPECT_GT(present.fuel_used(), absent.fuel_used()) << "reading the text charged no fuel";
}

// ---- the tool ----

TEST(HyperparameterText, ToolShowsTheVerdictAndWhereTheDefectIs) {
  const std::string cnf = std::string(BRENMAR_SHARED_DIR) + "/data/satlib/uf20-91/uf20-01.cnf";
  // The line breaks inside the argument are part of the text, so an accepted run covers them
  // before the second run relies on them for its line number.
  const tests::ToolRun accepted = tests::run_sat_host({"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf,
                                                       "--hyperparameters", "{\n \"a\": [1, 2.5],\n \"b\": {}\n}"});
  EXPECT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_EQ(accepted.out.find(BRENMAR_PANIC_MESSAGE), std::string::npos) << accepted.out;
  EXPECT_EQ(accepted.err, "");

  // The third line is two spaces, "b" in columns 3 to 5, a space, and 2 in column 7. The position
  // named is that of the byte found where the colon should stand, not the end of the key.
  const tests::ToolRun rejected = tests::run_sat_host(
      {"solve", "--module", BRENMAR_MODULE_PATH, "--cnf", cnf, "--hyperparameters", "{\n \"a\": 1,\n  \"b\" 2}"});
  EXPECT_NE(rejected.out.find(BRENMAR_PANIC_MESSAGE), std::string::npos) << rejected.out;
  EXPECT_EQ(tests::count_lines(rejected.err), 1u) << rejected.err;
  EXPECT_NE(rejected.err.find("malformed hyperparameters: expected ':' after an object key at line 3, column 7"),
            std::string::npos)
      << rejected.err;
}

}  // namespace
