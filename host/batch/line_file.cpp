#include "host/batch/line_file.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/host_error.hpp"
#include "host/model/input_source.hpp"
#include "host/model/printable_text.hpp"

namespace host {
namespace {

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

LineFileRoot::LineFileRoot(const std::string& root) {
  std::error_code error;
  root_ = std::filesystem::canonical(root.empty() ? "." : root, error);
  if (error || !std::filesystem::is_directory(root_)) {
    throw HostError(fmt::format("--root {}: not a folder that can be read{}", printable_text(root),
                                error ? ": " + error.message() : std::string()));
  }
}

std::filesystem::path LineFileRoot::resolve(const std::string& file) const {
  const std::string named = printable_text(file);
  if (file.empty()) throw HostError("the line's file is empty");
  if (file.find('\0') != std::string::npos) throw HostError(fmt::format("the line's file {} holds a NUL byte", named));
  const std::filesystem::path asked(file);
  std::error_code error;
  // A relative name is the batch's own: relative to the folder it ran in,
  // which is where replay runs.
  const std::filesystem::path resolved = std::filesystem::canonical(asked, error);
  if (error) {
    throw HostError(fmt::format("{}: cannot be resolved under --root {}: {}", named, printable_text(root_.string()),
                                error.message()));
  }
  if (!lies_under(resolved, root_)) {
    throw HostError(fmt::format(
        "{}: lies outside --root {}; a result line may only name files under the root (give --root the folder the "
        "batch ran in)",
        named, printable_text(root_.string())));
  }
  const std::filesystem::file_status status = std::filesystem::status(resolved, error);
  if (error || status.type() != std::filesystem::file_type::regular) {
    throw HostError(fmt::format("{}: not a regular file", named));
  }
  const std::uintmax_t size = std::filesystem::file_size(resolved, error);
  if (error) throw HostError(fmt::format("{}: cannot read its size: {}", named, error.message()));
  if (size > decompressed_limit()) {
    throw HostError(
        fmt::format("{}: {} bytes, more than the input cap of {} bytes", named, size, decompressed_limit()));
  }
  return resolved;
}

Formula read_line_challenge(const std::filesystem::path& resolved, const std::string& file,
                            bool allow_invalid_literals) {
  const std::string named = printable_text(file);
  const bool challenge_file = file.size() >= 5 && file.compare(file.size() - 5, 5, ".json") == 0;
  try {
    const std::unique_ptr<InputSource> input = open_input(resolved.string());
    if (challenge_file) return parse_challenge_json(read_all(*input)).formula;
    DimacsOptions options;
    options.allow_invalid_literals = allow_invalid_literals;
    return read_dimacs(*input, options).formula;
  } catch (const InputError& error) {
    throw HostError(fmt::format("{}: cannot read it: {}", named, error.reason()));
  } catch (const DimacsError& error) {
    // The reader's message quotes what it found; a line may point at a file
    // that is not the reader's to show.
    throw HostError(
        fmt::format("{}: not a DIMACS challenge (line {}; the file's bytes are not shown)", named, error.line()));
  } catch (const HostError&) {
    throw HostError(fmt::format("{}: not a JSON challenge (the file's bytes are not shown)", named));
  }
}

}  // namespace host
