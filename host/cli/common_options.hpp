// Options that several subcommands share, each registered the same way
// wherever it appears.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace cli {

// --module PATH, defaulting to the module built beside the tool.
CLI::Option* add_module_option(CLI::App& command, std::string& path);

// --timeout SECONDS: a wall-clock limit per run, a positive decimal number.
CLI::Option* add_timeout_option(CLI::App& command, std::optional<double>& seconds);

// --solutions all|last|none: the recorded solutions a JSON report keeps as
// text (every report keeps the SHA-256 of each).
CLI::Option* add_solutions_option(CLI::App& command, std::string& kept);

// --group track|folder|file (rows of the summary), --csv FILE (the summary
// as CSV) and --runs-csv FILE (a row per run), for bench and report.
void add_group_options(CLI::App& command, std::string& group, std::string& csv, std::string& runs_csv);

// --plot FILE and --html PAGE: the batch's picture and its page, for bench
// and report.
void add_plot_option(CLI::App& command, std::string& plot);
CLI::Option* add_html_option(CLI::App& command, std::string& html);

// --max-input-bytes BYTES (also --max-decompressed-bytes): the most bytes
// one input may hold, plain or once decompressed (applies to every input the
// command reads).
void add_decompressed_limit_option(CLI::App& command);

// --memory-limit BYTES of verify and replay: the most bytes a certificate's
// generated challenge may need before it is built (host/certify/challenge_size.hpp).
CLI::Option* add_challenge_bound_option(CLI::App& command, std::uint64_t& bytes);

}  // namespace cli
