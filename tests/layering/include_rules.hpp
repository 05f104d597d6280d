// The dependency direction of the sources, as rules over their #include
// lines.  Module code flows one way, support -> random_streams -> challenges ->
// algorithms -> module, each layer including only itself and the layers
// before it, plus the C header (brenmar/module_abi.h) and, for metering and
// the module, the shared name list.  The host sees the module only through
// the C header, the name list and host/generator (the one host library that
// may include the generator's headers and support/fault.hpp); inside the
// host, host/model comes first, the readers, formats and run reports depend
// on it alone, the runtime on it, the results (what is read back from result
// lines) on the model and the formats, the batch library on all of those and
// the tool on everything.  Tests, benchmarks and fuzz targets may include any layer
// and are not checked; no product source may include them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace layering {

// The layer a source file belongs to, by its path from the project root
// ("host/formats/track_text.cpp" -> "host/formats"); nothing for files
// outside the checked layers (tests, tools, scripts).
std::optional<std::string> layer_of_source(std::string_view path);

// The layer an include names ("support/fault.hpp" -> "support"); nothing for
// system and third-party headers.  A name without a folder is a header beside
// the including file.
std::optional<std::string> layer_of_include(std::string_view header);

// Whether a file of `from` may include a header of `to`.
bool allowed(std::string_view from, std::string_view to);

struct Violation {
  std::string file;  // from the project root
  int line = 0;
  std::string header;
  std::string describe() const;
};

// Every include against the direction in the sources under `root`.
std::vector<Violation> check_tree(const std::filesystem::path& root);

}  // namespace layering
