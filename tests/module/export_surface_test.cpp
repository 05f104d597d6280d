// The shared objects' dynamic surface, for the metered and the unmetered
// build alike: exactly the exports of the shared name list (two functions,
// five 8-byte data counters) and no dynamic dependency beyond what every C
// program has.  The list itself is checked here against the seven names
// written out, the one place they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "metering/export_names.hpp"

namespace {

// The built modules are examined from outside by running nm and readelf and parsing what they
// print, so both tools must be found on the path. The exported names are held against the shared
// lists, whose contents a separate test pins, and the needed libraries against a fixed set. The
// two parameterised tests take the module's path from their parameter and so run for each build.
std::string command_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty text, which both callers reject with an assertion.
  // A command that exits with an error is recorded as a failure, but what it printed is still
  // returned.
  if (pipe == nullptr) return {};
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  const int status = ::pclose(pipe);
  if (status != 0) ADD_FAILURE() << "'" << command << "' failed with status " << status;
  return text;
}

struct ModuleFile {
  const char* name;
  const char* path;
};

TEST(SharedNameList, NamesTheSevenExports) {
  const std::set<std::string> functions(std::begin(metering::kFunctionExports), std::end(metering::kFunctionExports));
  const std::set<std::string> counters(std::begin(metering::kCounterExports), std::end(metering::kCounterExports));
  EXPECT_EQ(functions, (std::set<std::string>{"entry_point", "help"}));
  EXPECT_EQ(counters, (std::set<std::string>{"__fuel_remaining", "__runtime_signature", "__curr_memory_usage",
                                             "__total_memory_usage", "__max_memory_usage"}));
  // The sets above ignore order and repetition, so a name listed twice would pass them; the length
  // of the joined list catches it.
  EXPECT_EQ(metering::kModuleExports.size(), 7u);
}

class ExportSurface : public testing::TestWithParam<ModuleFile> {};

struct Symbol {
  char type;
  std::string size;  // hexadecimal, as nm prints it; empty when nm gives none
};

TEST_P(ExportSurface, ExportsExactlyTheListedNames) {
  const std::string listing = command_output(std::string("nm -D --defined-only -S ") + GetParam().path);
  ASSERT_FALSE(listing.empty()) << "nm listed nothing for " << GetParam().path;
  // Lines are "value [size] type name".
  std::map<std::string, Symbol> symbols;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string value, second, third, fourth;
    fields >> value >> second >> third;
    // Whether a fourth field can be read tells the two line forms apart. With a size the name is
    // the fourth field and the type the third; without one, both move forward by one place.
    if (fields >> fourth) {
      symbols[fourth] = Symbol{third.at(0), second};
    } else {
      symbols[third] = Symbol{second.at(0), ""};
    }
  }
  std::set<std::string> names;
  // The names are gathered before the lookups below, since operator[] on the map adds an entry for
  // a name that is missing.
  for (const auto& [name, symbol] : symbols) names.insert(name);
  EXPECT_EQ(names, std::set<std::string>(metering::kModuleExports.begin(), metering::kModuleExports.end())) << listing;
  for (const std::string_view function : metering::kFunctionExports) {
    // A missing function gives a fresh entry whose type is the null character, so the comparison
    // fails without a crash.
    EXPECT_EQ(symbols[std::string(function)].type, 'T') << function;
  }
  for (const std::string_view counter : metering::kCounterExports) {
    const Symbol& symbol = symbols[std::string(counter)];
    // nm marks initialised data with D and zero-initialised data with B; the capital letter means
    // the symbol is global.
    EXPECT_TRUE(symbol.type == 'D' || symbol.type == 'B') << counter << " is not writable data: " << symbol.type;
    // nm prints sizes in hexadecimal, hence base 16. An empty size is replaced by "0" because
    // stoull throws on an empty string.
    EXPECT_EQ(std::stoull(symbol.size.empty() ? "0" : symbol.size, nullptr, 16), 8u) << counter;
  }
}

TEST_P(ExportSurface, NeedsNothingBeyondTheCLibrary) {
  const std::string dynamic = command_output(std::string("readelf -d ") + GetParam().path);
  // Without this check an output with no NEEDED entry would pass, as the loop below would have
  // nothing to compare.
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  // The last two names are the dynamic loaders of x86-64 and 64-bit ARM, so the same list serves
  // both platforms.
  const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2",
                                         "ld-linux-aarch64.so.1"};
  std::istringstream lines(dynamic);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    ASSERT_NE(close, std::string::npos) << line;
    // Takes what stands between the brackets: "Shared library: [libc.so.6]" gives "libc.so.6".
    const std::string library = line.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.count(library) == 1) << GetParam().path << " needs " << library;
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ExportSurface,
                         testing::Values(ModuleFile{"Metered", BRENMAR_MODULE_PATH},
                                         ModuleFile{"Unmetered", BRENMAR_UNMETERED_MODULE_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
