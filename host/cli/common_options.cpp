#include "host/cli/common_options.hpp"

#include <cstdint>

#include <fmt/core.h>

#include "host/cli/byte_count_text.hpp"
#include "host/cli/byte_size_text.hpp"
#include "host/cli/duration_text.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/default_limits.hpp"
#include "host/model/exit_status.hpp"
#include "host/runtime/module_handle.hpp"

namespace cli {

CLI::Option* add_module_option(CLI::App& command, std::string& path) {
  path = host::default_module_path();
  return command.add_option("--module", path, "The solver module to load")->type_name("PATH")->capture_default_str();
}

CLI::Option* add_timeout_option(CLI::App& command, std::optional<double>& seconds) {
  return add_duration_option(
      command, "--timeout", seconds,
      fmt::format("A wall-clock limit per run of at least {} s (seconds, or with ms, s, m, h): when it is up, the "
                  "run's process is killed and the run is recorded as timed_out with limit wall (solve exits with "
                  "status {})",
                  host::kMinTimeoutSeconds, host::kTimedOutStatus),
      host::kMinTimeoutSeconds);
}

CLI::Option* add_solutions_option(CLI::App& command, std::string& kept) {
  return command
      .add_option("--solutions", kept,
                  "Which recorded solutions the JSON keeps as 0/1 text: all, the last, or none (one SHA-256 per "
                  "recording, solution_sha256, is kept whatever the choice)")
      ->check(CLI::IsMember({"all", "last", "none"}))
      ->capture_default_str();
}

void add_group_options(CLI::App& command, std::string& group, std::string& csv, std::string& runs_csv) {
  command
      .add_option("--group", group,
                  "The summary's rows: one per track, per folder or per file (default: track for generated "
                  "challenges, folder for files)")
      ->check(CLI::IsMember({"track", "folder", "file"}))
      ->type_name("track|folder|file");
  command.add_option("--csv", csv, "Also write the summary as CSV, with a header row")->type_name("FILE.csv");
  command
      .add_option("--runs-csv", runs_csv,
                  "Also write one CSV row per run: every scalar field of its result line (no solution texts), "
                  "runtime_signature as 16 hex digits, empty fields for null")
      ->type_name("FILE.csv");
}

void add_decompressed_limit_option(CLI::App& command) {
  static std::uint64_t limit = host::kDefaultDecompressedLimit;
  add_byte_count_option(
      command, "--max-input-bytes,--max-decompressed-bytes", limit,
      fmt::format("The most bytes one input may hold, plain or once decompressed (gzip, xz, bzip2, zstd); beyond "
                  "it the input is refused (default {}, {})",
                  host::kDefaultDecompressedLimit, binary_size_text(host::kDefaultDecompressedLimit)))
      ->each([](const std::string& text) { host::set_decompressed_limit(std::stoull(text)); });
}

CLI::Option* add_challenge_bound_option(CLI::App& command, std::uint64_t& bytes) {
  return add_byte_count_option(
      command, "--memory-limit", bytes,
      fmt::format("The most bytes a certificate's generated challenge may need to be built; a larger one is "
                  "refused before anything is built (default {}, {})",
                  host::kDefaultMemoryLimit, binary_size_text(host::kDefaultMemoryLimit)),
      1);
}

}  // namespace cli
