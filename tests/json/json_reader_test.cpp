// The hyperparameter reader on its own (the plain support library, its memory
// from the host runtime's ledger): one table of texts per rule, each checking
// the map it builds or the defect it reports with line and column, and that
// nothing stays allocated afterwards.
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/runtime/host_allocator.hpp"
#include "support/fault.hpp"
#include "support/hyperparameters.hpp"
#include "support/json_value.hpp"

namespace {

using support::JsonKind;
using support::JsonObject;
using support::JsonValue;

// ---- a canonical rendering of a map: kinds, values and key order ----

std::string render_bytes(std::string_view bytes) {
  // Bytes 0x20 to 0x7E stand for themselves, except the quote and the backslash; others become \x
  // and two capital hex digits, so é gives \xC3\xA9. Because the backslash is itself escaped, as
  // \x5C, two different strings cannot render alike.
  std::string out = "\"";
  for (const char c : bytes) {
    // Where char is signed, 0xC3 would be negative: it would miss the range test's meaning and
    // print as FFFFFFC3. The cast gives the plain byte value.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      // Four characters and the terminating NUL are needed, so eight bytes leave room to spare.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

// Declared ahead because values and objects render each other: an object member may hold a value
// that is again an object.
std::string render(const JsonObject& object);

std::string render(const JsonValue& value) {
  char number[64];
  switch (value.kind()) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return value.as_bool() ? "true" : "false";
    case JsonKind::u64:
      std::snprintf(number, sizeof number, "u64:%llu", static_cast<unsigned long long>(value.as_u64()));
      return number;
    case JsonKind::i64:
      std::snprintf(number, sizeof number, "i64:%lld", static_cast<long long>(value.as_i64()));
      return number;
    case JsonKind::f64:
      std::snprintf(number, sizeof number, "f64:%.17g", value.as_double());
      return number;
    case JsonKind::text:
      return render_bytes(value.as_text());
    case JsonKind::array: {
      std::string out = "[";
      for (const JsonValue& element : value.as_array()) out += (out.size() > 1 ? "," : "") + render(element);
      return out + "]";
    }
    case JsonKind::object:
      return render(value.as_object());
  }
  return "?";
}

// Members come out in the map's own iteration order and are not sorted here, so an expected
// rendering also checks the order of the keys.
std::string render(const JsonObject& object) {
  std::string out = "{";
  for (const support::JsonMember& member : object) {
    if (out.size() > 1) out += ",";
    out += render_bytes(member.key()) + ":" + render(member.value);
  }
  return out + "}";
}

// The outer object is level 1, so the text is arrays + 1 levels deep: nested(2) gives {"a":[[]]},
// three levels. With no inner text the result is also its own rendering, since it holds no
// whitespace or numbers.
std::string nested(std::size_t arrays, std::string_view inner = "") {
  return "{\"a\":" + std::string(arrays, '[') + std::string(inner) + std::string(arrays, ']') + "}";
}

// An object holding `levels` objects nested inside one another, unclosed.
std::string nested_objects(std::size_t levels) {
  // The result has levels + 1 open braces: nested_objects(2) gives {"k":{"k":{ with three to
  // close. A caller that wants a complete text adds that many closing braces.
  std::string text = "{";
  for (std::size_t i = 0; i < levels; ++i) text += "\"k\":{";
  return text;
}

// Every test starts and ends with the same blocks live in the ledger.
class ReaderTest : public testing::Test {
 protected:
  // The count is taken per test and compared as a difference, so blocks that were live before the
  // test do not matter.
  void SetUp() override { live_before_ = host::ledger_snapshot().live_blocks; }
  // Runs after the test body has returned, when the body's local maps and results are already
  // destroyed; a block still live now was lost by the reader or its values.
  void TearDown() override {
    const host::LedgerSnapshot after = host::ledger_snapshot();
    EXPECT_EQ(after.live_blocks, live_before_) << "the reader left blocks live";
    // Violations are held against zero, not against a count from SetUp.
    EXPECT_EQ(after.violations, 0u);
  }

 private:
  std::uint64_t live_before_ = 0;
};

// ---- accepted texts: the map they give ----

struct Accepted {
  // Becomes part of the gtest name through case_name, so it must be a plain identifier and unique
  // within its suite.
  const char* name;
  std::string text;
  std::string map;  // the rendering of the map
};

// Prints the short name in place of the row's raw bytes in gtest's messages.
void PrintTo(const Accepted& param, std::ostream* out) { *out << param.name; }

// ReaderTest brings the ledger check and WithParamInterface the row, so every row is also a leak
// test.
class AcceptedText : public ReaderTest, public testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedText, GivesItsMap) {
  const Accepted& param = GetParam();
  // The pointer borrows the row's own string, which outlives the call and the result.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(param.text.data());
  const support::JsonReadResult result = support::read_json_object(bytes, param.text.size());
  // Must be fatal, because the next check dereferences the optional. On failure the defect's byte
  // offset is shown, not yet turned into a line and column.
  ASSERT_TRUE(result.object.has_value()) << result.defect.description << " at offset " << result.defect.offset;
  EXPECT_EQ(render(*result.object), param.map);
}

std::string case_name(const testing::TestParamInfo<Accepted>& info) { return info.param.name; }

// Covers space, tab, carriage return and line feed, both around the object and on either side of
// the tokens inside it; none of them leaves a trace in the map.
INSTANTIATE_TEST_SUITE_P(Whitespace, AcceptedText,
                         testing::Values(Accepted{"NoneAtAll", "{}", "{}"},
                                         Accepted{"AllFourAroundTheObject", " \t\r\n{}\n\r\t ", "{}"},
                                         Accepted{"AllFourBetweenTokens", "{ \t\"a\"\r\n:\n[ 1\t,\r2 ] ,\"b\" : null }",
                                                  "{\"a\":[u64:1,u64:2],\"b\":null}"}),
                         case_name);

// The limits decide the kind. An integer without a minus is u64 up to 2^64 - 1
// (18446744073709551615), a negative one is i64 down to -2^63, and one step beyond either becomes
// a double. -0 is a double because an integer cannot keep the sign. A fraction or exponent makes a
// double even when the value is whole, as in 1e2. Underflow gives a zero that keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Numbers, AcceptedText,
    testing::Values(
        Accepted{"Zero", "{\"n\":0}", "{\"n\":u64:0}"},
        Accepted{"U64Max", "{\"n\":18446744073709551615}", "{\"n\":u64:18446744073709551615}"},
        Accepted{"TwoToThe64IsADouble", "{\"n\":18446744073709551616}", "{\"n\":f64:1.8446744073709552e+19}"},
        Accepted{"I64Min", "{\"n\":-9223372036854775808}", "{\"n\":i64:-9223372036854775808}"},
        Accepted{"BelowI64MinIsADouble", "{\"n\":-9223372036854775809}", "{\"n\":f64:-9.2233720368547758e+18}"},
        Accepted{"MinusOne", "{\"n\":-1}", "{\"n\":i64:-1}"},
        Accepted{"MinusZeroIsADouble", "{\"n\":-0}", "{\"n\":f64:-0}"},
        Accepted{"FractionIsADouble", "{\"n\":1.0}", "{\"n\":f64:1}"},
        Accepted{"ExponentIsADouble", "{\"n\":1e2,\"m\":1E+2,\"o\":25e-1}",
                 "{\"m\":f64:100,\"n\":f64:100,\"o\":f64:2.5}"},
        Accepted{"LargestDouble", "{\"n\":1.7976931348623157e308}", "{\"n\":f64:1.7976931348623157e+308}"},
        Accepted{"OneE308", "{\"n\":1e308}", "{\"n\":f64:1e+308}"},
        Accepted{"UnderflowIsZero", "{\"n\":1e-400,\"m\":-1e-400}", "{\"m\":f64:-0,\"n\":f64:0}"},
        Accepted{"UnderflowWithLongMantissa", "{\"n\":123456789.5e-999999999999999999}", "{\"n\":f64:0}"},
        Accepted{"Subnormal", "{\"n\":4.9e-324}", "{\"n\":f64:4.9406564584124654e-324}"},
        Accepted{"ZeroWithHugeExponent", "{\"n\":0e999999}", "{\"n\":f64:0}"},
        Accepted{"HugeIntegerIsADouble", "{\"n\":-123123123123123123123123123123}",
                 "{\"n\":f64:-1.2312312312312312e+29}"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Strings, AcceptedText,
    testing::Values(
        Accepted{"EveryShortEscape", R"({"s":"\"\\\/\b\f\n\r\t"})", R"({"s":"\x22\x5C/\x08\x0C\x0A\x0D\x09"})"},
        Accepted{"UnicodeEscapes", R"({"s":"\u0041\u00e9\u20AC"})", R"({"s":"A\xC3\xA9\xE2\x82\xAC"})"},
        Accepted{"SurrogatePairIsOneCharacter", R"({"s":"\uD834\uDD1E"})", R"({"s":"\xF0\x9D\x84\x9E"})"},
        Accepted{"LastScalarValue", R"({"s":"\uDBFF\uDFFF"})", R"({"s":"\xF4\x8F\xBF\xBF"})"},
        Accepted{"EscapedNulInAKey", R"({"a\u0000b":1})", R"({"a\x00b":u64:1})"},
        Accepted{"RawUtf8PassesThrough", "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\"}", R"({"s":"\xC3\xA9\xF0\x9F\x98\x80"})"},
        Accepted{"DeleteNeedsNoEscape", "{\"s\":\"\x7F\"}", R"({"s":"\x7F"})"},
        Accepted{"EmptyKeyAndText", R"({"":""})", R"({"":""})"}),
    case_name);

// Object members come back sorted by key, here f, n, t, while array elements keep the order of the
// text.
INSTANTIATE_TEST_SUITE_P(Values, AcceptedText,
                         testing::Values(Accepted{"Literals", R"({"t":true,"f":false,"n":null})",
                                                  R"({"f":false,"n":null,"t":true})"},
                                         Accepted{"NestedContainers", R"({"a":[[],{},[{"b":[1,"x"]}]],"o":{"p":{}}})",
                                                  R"({"a":[[],{},[{"b":[u64:1,"x"]}]],"o":{"p":{}}})"}),
                         case_name);

INSTANTIATE_TEST_SUITE_P(
    Keys, AcceptedText,
    testing::Values(Accepted{"SortedByteByByte",
                             "{\"b\":1,\"ab\":2,\"a\":3,\"B\":4,\"\":5,\"\xC3\xA9\":6,\"a\\u0000\":7}",
                             R"({"":u64:5,"B":u64:4,"a":u64:3,"a\x00":u64:7,"ab":u64:2,"b":u64:1,"\xC3\xA9":u64:6})"},
                    Accepted{"LaterValueWins", R"({"a":1,"b":2,"a":3})", R"({"a":u64:3,"b":u64:2})"},
                    Accepted{"ThreeTimesOfDifferentKinds", R"({"a":[1,2],"a":{"x":"y"},"a":null})", R"({"a":null})"},
                    Accepted{"ContainerReplacedByScalar", R"({"k":{"deep":[[["x"]]]},"k":"flat"})", R"({"k":"flat"})"},
                    Accepted{"DuplicatesInsideNestedObjects", R"({"o":{"x":1,"x":2},"o2":[{"y":1,"y":false}]})",
                             R"({"o":{"x":u64:2},"o2":[{"y":false}]})"},
                    Accepted{"EscapedAndPlainKeyAreTheSame", R"({"A":1,"\u0041":2})", R"({"A":u64:2})"}),
    case_name);

// Both texts reach level 127 exactly, the deepest that is accepted. nested(126) is one object and
// 126 arrays; nested_objects(126) opens 127 braces, which the single brace and the 126 after it
// close.
INSTANTIATE_TEST_SUITE_P(Depth, AcceptedText,
                         testing::Values(Accepted{"ArraysToLevel127", nested(126), nested(126)},
                                         Accepted{"ObjectsToLevel127",
                                                  nested_objects(126) + "}" + std::string(126, '}'),
                                                  nested_objects(126) + "}" + std::string(126, '}')}),
                         case_name);

// ---- rejected texts: the defect, where it is, and the fault that carries it ----

struct Rejected {
  const char* name;
  // A std::string keeps its length, so a text with a NUL byte inside it reaches the reader whole.
  std::string text;
  const char* description;
  // Line and column both start at 1. For a text that ends too early they name the place just past
  // its last character.
  std::uint64_t line;
  std::uint64_t column;
};

void PrintTo(const Rejected& param, std::ostream* out) { *out << param.name; }

// Like AcceptedText, this adds the ledger check to each row, so memory taken before the defect was
// found must be given back.
class RejectedText : public ReaderTest, public testing::WithParamInterface<Rejected> {};

TEST_P(RejectedText, IsAFaultNamingTheDefectWithLineAndColumn) {
  const Rejected& param = GetParam();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(param.text.data());
  // Stays empty if no fault is thrown, which keeps an accepted text apart from a fault with an
  // empty message.
  std::optional<std::string> message;
  // The fault writes its report during the parse, so the capture has to be open before the try
  // block.
  testing::internal::CaptureStderr();
  try {
    support::parse_hyperparameters(bytes, param.text.size());
  } catch (const support::Fault& fault) {
    // Copies the text into a string of the test's own, since the fault object is gone once the
    // handler ends.
    message = fault.message();
  }
  // The capture is closed before the fatal check below. If that check returned with the capture
  // still open, the next row could not open its own.
  const std::string reports = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(message.has_value()) << "accepted";
  char expected[256];
  std::snprintf(expected, sizeof expected, "malformed hyperparameters: %s at line %llu, column %llu", param.description,
                static_cast<unsigned long long>(param.line), static_cast<unsigned long long>(param.column));
  // The whole message is compared, so wording, line and column must all agree; a change of wording
  // in the reader needs the same change in the constants below.
  EXPECT_EQ(*message, expected);
  // The fault reported itself once, message included.
  EXPECT_NE(reports.find(*message), std::string::npos) << reports;
  EXPECT_EQ(reports.find('\n'), reports.size() - 1) << reports;
}

// Separate from case_name because gtest passes a TestParamInfo of the row's own type.
std::string rejected_name(const testing::TestParamInfo<Rejected>& info) { return info.param.name; }

// Descriptions that several rows share. They name what was expected at the position, so one
// constant serves many different wrong characters.
constexpr const char* kNotAnObject = "expected '{': the text must be one object";
constexpr const char* kEmpty = "the text is empty or holds only whitespace";
constexpr const char* kTrailing = "unexpected text after the object";
constexpr const char* kValue = "expected a value";
constexpr const char* kKeyOrClose = "expected a string key or '}'";
constexpr const char* kKeyAfterComma = "expected a string key after ','";
constexpr const char* kMemberEnd = "expected ',' or '}' after an object member";
constexpr const char* kElementEnd = "expected ',' or ']' after an array element";
constexpr const char* kTooLarge = "number too large for a double";
constexpr const char* kHighSurrogate = "high surrogate escape not followed by an escaped low surrogate";
constexpr const char* kLowSurrogate = "low surrogate escape without a high surrogate before it";
constexpr const char* kHex = "expected four hexadecimal digits after \\u";
constexpr const char* kLiteral = "invalid literal: the only bare words are true, false and null";
constexpr const char* kTooDeep = "nesting deeper than 127 levels";

INSTANTIATE_TEST_SUITE_P(Whitespace, RejectedText,
                         testing::Values(Rejected{"Empty", "", kEmpty, 1, 1},
                                         Rejected{"WhitespaceOnly", " \t\r\n ", kEmpty, 2, 2},
                                         Rejected{"FormFeedBefore", "\f{}", kNotAnObject, 1, 1},
                                         Rejected{"FormFeedAfter", "{}\f", kTrailing, 1, 3},
                                         Rejected{"NoBreakSpaceBefore", "\xC2\xA0{}", kNotAnObject, 1, 1},
                                         Rejected{"NoBreakSpaceAfter", "{}\n\xC2\xA0", kTrailing, 2, 1},
                                         Rejected{"VerticalTabBetweenTokens", "{\"a\":\v1}", kValue, 1, 6},
                                         Rejected{"ByteOrderMark", "\xEF\xBB\xBF{}", kNotAnObject, 1, 1}),
                         rejected_name);

// Once the outer brace is closed, anything but whitespace is a defect at its own position, even a
// second valid object or a NUL. The NulAfter text is built with its length, 3, because a plain
// literal would stop at the NUL. An unclosed text is reported one past its end: {"a":[1 has seven
// characters, so column 8.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, RejectedText,
    testing::Values(Rejected{"Array", "[]", kNotAnObject, 1, 1}, Rejected{"String", " \"{}\"", kNotAnObject, 1, 2},
                    Rejected{"Number", "1", kNotAnObject, 1, 1}, Rejected{"Null", "\nnull", kNotAnObject, 2, 1},
                    Rejected{"SecondObject", "{} {}", kTrailing, 1, 4},
                    Rejected{"StrayClose", "{\"a\":1}}", kTrailing, 1, 8},
                    Rejected{"NulAfter", std::string("{}\0", 3), kTrailing, 1, 3},
                    Rejected{"CommaAfter", "{},", kTrailing, 1, 3}, Rejected{"Unclosed", "{", kKeyOrClose, 1, 2},
                    Rejected{"UnclosedAfterValue", "{\"a\":[1", kElementEnd, 1, 8}),
    rejected_name);

// The first letter picks the message for a bare word: tru begins like a literal and is an invalid
// one, while yes and True start no value at all. In nullx the literal is read in full, and the x
// in column 10 is then the defect, as something other than ',' or '}' after a member. A comma
// straight after '{' still allows a closing brace in the message; after a member's comma a key is
// required.
INSTANTIATE_TEST_SUITE_P(Syntax, RejectedText,
                         testing::Values(Rejected{"TrailingCommaInObject", "{\"a\":1,}", kKeyAfterComma, 1, 8},
                                         Rejected{"TrailingCommaInArray", "{\"a\":[1,]}", kValue, 1, 9},
                                         Rejected{"MissingColon", "{\n  \"a\" 1}", "expected ':' after an object key",
                                                  2, 7},
                                         Rejected{"MissingComma", "{\"a\":1 \"b\":2}", kMemberEnd, 1, 8},
                                         Rejected{"MissingValue", "{\"a\":}", kValue, 1, 6},
                                         Rejected{"EmptyArrayElement", "{\"a\":[1,,2]}", kValue, 1, 9},
                                         Rejected{"LeadingComma", "{,\"a\":1}", kKeyOrClose, 1, 2},
                                         Rejected{"UnquotedKey", "{a:1}", kKeyOrClose, 1, 2},
                                         Rejected{"SingleQuotes", "{'a':1}", kKeyOrClose, 1, 2},
                                         Rejected{"SingleQuotedValue", "{\"a\":'x'}", kValue, 1, 6},
                                         Rejected{"LineComment", "{// note\n}", kKeyOrClose, 1, 2},
                                         Rejected{"BlockCommentAfter", "{} /**/", kTrailing, 1, 4},
                                         Rejected{"BareWord", "{\"a\":yes}", kValue, 1, 6},
                                         Rejected{"TruncatedLiteral", "{\"a\":tru}", kLiteral, 1, 6},
                                         Rejected{"CapitalisedLiteral", "{\"a\":True}", kValue, 1, 6},
                                         Rejected{"LiteralRunOn", "{\"a\":nullx}", kMemberEnd, 1, 10},
                                         Rejected{"ArrayClosedByBrace", "{\"a\":[1}", kElementEnd, 1, 8},
                                         Rejected{"ObjectClosedByBracket", "{\"a\":{\"b\":1]}", kMemberEnd, 1, 12},
                                         Rejected{"KeyIsANumber", "{1:2}", kKeyOrClose, 1, 2}),
                         rejected_name);

// A number that is too large is reported at its first character, minus included, while a grammar
// defect is reported where it occurs: 1. fails at the brace after the point. Size is judged on the
// value, not on the exponent alone, so 0.000001e315, which is 1e309, is refused. In 0x10 the zero
// is a complete number and the x is what does not fit.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RejectedText,
    testing::Values(Rejected{"OneE309", "{\"n\":1e309}", kTooLarge, 1, 6},
                    Rejected{"MinusOneE309", "{\"n\": -1e309}", kTooLarge, 1, 7},
                    Rejected{"JustAboveLargestDouble", "{\"n\":1.7976931348623159e308}", kTooLarge, 1, 6},
                    Rejected{"HugeExponent", "{\"n\":0.4e0066999999999999999999999999999999999}", kTooLarge, 1, 6},
                    Rejected{"TinyMantissaHugeExponent", "{\"n\":0.000001e315}", kTooLarge, 1, 6},
                    Rejected{"LeadingZero", "{\"n\":01}", "leading zero in a number", 1, 6},
                    Rejected{"NegativeLeadingZero", "{\"n\":-012}", "leading zero in a number", 1, 7},
                    Rejected{"LeadingPlus", "{\"n\":+1}", kValue, 1, 6},
                    Rejected{"NoIntegerPart", "{\"n\":.5}", kValue, 1, 6},
                    Rejected{"NoFractionDigits", "{\"n\":1.}", "expected a digit after '.' in a number", 1, 8},
                    Rejected{"NoExponentDigits", "{\"n\":1e}", "expected a digit in the exponent of a number", 1, 8},
                    Rejected{"SignOnlyExponent", "{\"n\":1E+}", "expected a digit in the exponent of a number", 1, 9},
                    Rejected{"MinusAlone", "{\"n\":-}", "expected a digit after '-'", 1, 7},
                    Rejected{"MinusInfinity", "{\"n\":-Infinity}", "expected a digit after '-'", 1, 7},
                    Rejected{"NaN", "{\"n\":NaN}", kValue, 1, 6},
                    Rejected{"Hexadecimal", "{\"n\":0x10}", kMemberEnd, 1, 7},
                    Rejected{"DoubleMinus", "{\"n\":--1}", "expected a digit after '-'", 1, 7}),
    rejected_name);

// An escape defect is reported at its backslash. For a high surrogate that is the first escape of
// the two, even if the second is the wrong one. A raw control byte is reported at the byte itself,
// and an unclosed string at its opening quote: {"abc gives column 2, not the end of the text.
// RawNul passes its length, 9, so that the NUL does not cut the text short.
INSTANTIATE_TEST_SUITE_P(
    Strings, RejectedText,
    testing::Values(Rejected{"UnknownEscape", R"({"s":"a\x"})", "invalid escape in a string", 1, 8},
                    Rejected{"EscapedSingleQuote", R"({"s":"\'"})", "invalid escape in a string", 1, 7},
                    Rejected{"CapitalU", R"({"s":"\U0041"})", "invalid escape in a string", 1, 7},
                    Rejected{"ShortUnicodeEscape", R"({"s":"\u12"})", kHex, 1, 7},
                    Rejected{"NonHexUnicodeEscape", R"({"s":"\u12G4"})", kHex, 1, 7},
                    Rejected{"LoneHighSurrogate", R"({"s":"\uD800"})", kHighSurrogate, 1, 7},
                    Rejected{"HighSurrogateThenText", R"({"s":"\uD800abcdef"})", kHighSurrogate, 1, 7},
                    Rejected{"HighSurrogateThenNonSurrogate", R"({"s":"\uD800\u0041"})", kHighSurrogate, 1, 7},
                    Rejected{"TwoHighSurrogates", R"({"s":"\uD800\uD800"})", kHighSurrogate, 1, 7},
                    Rejected{"LoneLowSurrogate", R"({"s":"x\uDC00"})", kLowSurrogate, 1, 8},
                    Rejected{"InvertedPair", R"({"s":"\uDD1E\uD834"})", kLowSurrogate, 1, 7},
                    Rejected{"LoneSurrogateInKey", R"({"\uDFAA":0})", kLowSurrogate, 1, 3},
                    Rejected{"RawTab", "{\"s\":\"a\tb\"}", "unescaped control byte in a string", 1, 8},
                    Rejected{"RawLineFeed", "{\"s\":\"a\nb\"}", "unescaped control byte in a string", 1, 8},
                    Rejected{"RawNul", std::string("{\"s\":\"\0\"}", 9), "unescaped control byte in a string", 1, 7},
                    Rejected{"UnclosedKey", "{\"abc", "string not closed before the end of the text", 1, 2},
                    Rejected{"UnclosedAfterBackslash", "{\"s\":\"\\", "string not closed before the end of the text", 1,
                             6}),
    rejected_name);

// The opening bracket of level 128 stands after {"a": and 126 brackets, in
// column 132; the brace of level 128 after { and 127 times "k":{, in column 636.
INSTANTIATE_TEST_SUITE_P(Depth, RejectedText,
                         testing::Values(Rejected{"ArraysToLevel128", nested(127), kTooDeep, 1, 132},
                                         Rejected{"ObjectsToLevel128", nested_objects(127), kTooDeep, 1, 636},
                                         Rejected{"AMillionOpenBrackets", nested(1'000'000), kTooDeep, 1, 132}),
                         rejected_name);

// Columns count characters: in {"é€": x} the x is the eighth character although it is the eleventh
// byte. A tab counts as one column, and a carriage return with its line feed ends one line, not
// two. After a final line feed the end of the text is column 1 of the next line.
INSTANTIATE_TEST_SUITE_P(
    Positions, RejectedText,
    testing::Values(Rejected{"CountsCharactersNotBytes", "{\"\xC3\xA9\xE2\x82\xAC\": x}", kValue, 1, 8},
                    Rejected{"CarriageReturnLineFeed", "{\r\n\"a\": 1,\r\n\"b\": ]\r\n}", kValue, 3, 6},
                    Rejected{"TabIsOneColumn", "{\n\t\t\"a\" 1}", "expected ':' after an object key", 2, 7},
                    Rejected{"AtTheEndOfALaterLine", "{\n\"a\":\n[\n", kValue, 4, 1}),
    rejected_name);

// ---- the read API a solver uses ----

TEST_F(ReaderTest, MapAnswersLookupsAndTypedAccess) {
  const std::string text =
      R"({"steps": 40, "offset": -3, "ratio": 0.5, "name": "walk\u0000x", "on": true, "none": null,)"
      R"( "list": [1, 2], "inner": {"k": 7}})";
  const JsonObject map =
      support::parse_hyperparameters(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  // find gives nullptr for a missing key, so this check is fatal before the first result is
  // dereferenced.
  ASSERT_NE(map.find("steps"), nullptr);
  EXPECT_TRUE(map.find("steps")->is_u64());
  EXPECT_EQ(map.find("steps")->as_u64(), 40u);
  // An unsigned value may be read as signed or as a double; the next test shows where such a
  // conversion is refused.
  EXPECT_EQ(map.find("steps")->as_i64(), 40);
  EXPECT_EQ(map.find("steps")->as_double(), 40.0);
  EXPECT_EQ(map.find("offset")->as_i64(), -3);
  EXPECT_EQ(map.find("offset")->as_double(), -3.0);
  EXPECT_EQ(map.find("ratio")->as_double(), 0.5);
  // The length 6 is given because a view made from the literal alone would end at the NUL, after
  // "walk".
  EXPECT_EQ(map.find("name")->as_text(), std::string_view("walk\0x", 6));
  EXPECT_TRUE(map.find("on")->as_bool());
  EXPECT_TRUE(map.find("none")->is_null());
  ASSERT_EQ(map.find("list")->as_array().size(), 2u);
  EXPECT_EQ(map.find("list")->as_array()[1].as_u64(), 2u);
  EXPECT_EQ(map.find("inner")->as_object().find("k")->as_u64(), 7u);
  // Keys match exactly: a different capital or a mere prefix finds nothing, and an empty key is
  // not present unless the text has one.
  EXPECT_EQ(map.find("Steps"), nullptr);
  EXPECT_EQ(map.find("step"), nullptr);
  EXPECT_FALSE(map.contains(""));

  std::string keys;
  // Iteration runs in byte order, not in the order of the text, which began with steps.
  for (const support::JsonMember& member : map) keys += std::string(member.key()) + " ";
  EXPECT_EQ(keys, "inner list name none offset on ratio steps ");
  EXPECT_EQ(map.size(), 8u);
}

TEST_F(ReaderTest, ReadingAValueAsAnotherKindIsAFault) {
  // 9223372036854775808 is 2^63, one more than the largest signed 64-bit value, so it is held as
  // unsigned and cannot be read as signed.
  const std::string text = R"({"n": -1, "big": 9223372036854775808, "s": "x"})";
  const JsonObject map =
      support::parse_hyperparameters(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Each fault also writes a report to standard error; the capture keeps these out of the test log
  // and lets one of them be checked below.
  testing::internal::CaptureStderr();
  // The stored kind is signed, and -1 has no unsigned value. The later lines show that text is not
  // converted to a number or an array, nor a number to text.
  EXPECT_THROW(map.find("n")->as_u64(), support::Fault);
  EXPECT_THROW(map.find("big")->as_i64(), support::Fault);
  EXPECT_THROW(map.find("s")->as_double(), support::Fault);
  EXPECT_THROW(map.find("s")->as_array(), support::Fault);
  EXPECT_THROW(map.find("n")->as_text(), support::Fault);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("hyperparameter value of kind signed integer read as unsigned integer"), std::string::npos)
      << reports;
}

// A refusal of the allocator at any point of a read unwinds through the reader
// and leaves nothing behind.
TEST_F(ReaderTest, RefusalAtEveryAllocationLeavesNothingLive) {
  // The text makes the reader allocate for nested containers, for a string that grows and for a
  // duplicate key whose first value is dropped, so refusals can fall in all of these places.
  const std::string text =
      R"({"b": [1, "two", {"c": [null, "a longer text that grows its buffer"]}], "a": {"x": 1, "x": [2]}})";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // In this mode a refused request throws AllocationRefused, where the other mode, exit_process,
  // would end the test program.
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  // Blocks may be live already, so the limits below are set relative to this figure.
  const std::uint64_t live_bytes = host::ledger_snapshot().live_bytes;
  bool accepted = false;
  std::uint64_t refusals = 0;
  // The allowance grows by 8 bytes a round, from nothing until the whole read fits. Each round
  // gets a little further before it is refused, so the refusal moves through the read from its
  // first allocation to its last.
  for (std::uint64_t limit = 0; !accepted; limit += 8) {
    // Ends the loop after 8192 rounds, at 65536 bytes, should the read never succeed.
    ASSERT_LT(limit, 1u << 16) << "never accepted";
    host::set_memory_limit(live_bytes + limit);
    try {
      // result lives inside the try block, so on success too its memory is back before the live
      // bytes are compared.
      const support::JsonReadResult result = support::read_json_object(bytes, text.size());
      ASSERT_TRUE(result.object.has_value());
      accepted = true;
    } catch (const host::AllocationRefused&) {
      ++refusals;
    }
    // Holds after a refusal and after the accepted read alike; the limit in the message tells
    // which allowance left something behind.
    ASSERT_EQ(host::ledger_snapshot().live_bytes, live_bytes) << "at a limit of " << limit << " bytes";
  }
  // The limit and the mode belong to the host runtime and outlast this test, so both are set back
  // for the tests that run after it.
  host::set_memory_limit(std::nullopt);
  host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
  // Without a single refusal the loop would have shown nothing about unwinding.
  EXPECT_GT(refusals, 0u);
}

}  // namespace
