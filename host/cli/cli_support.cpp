#include "host/cli/cli_support.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include <CLI/CLI.hpp>

#include "host/cli/competition_output.hpp"
#include "host/cli/integer_option.hpp"
#include "host/cli/provenance.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/input_source.hpp"
#include "host/model/seed_hex.hpp"
#include "host/run_report/run_json.hpp"
#include "host/runtime/host_allocator.hpp"

namespace cli {
namespace {

// What the tool exits with after a run, mirroring how the call ended.
int exit_status_for(const host::IsolatedRun& run) {
  // A crash has no fixed status and leaves the switch to be worked out below; the other outcomes
  // return here.
  switch (run.outcome) {
    case host::RunOutcome::completed:
      return 0;
    case host::RunOutcome::out_of_fuel:
      return BRENMAR_FUEL_EXHAUSTED_STATUS;
    case host::RunOutcome::allocation_failure:
      return host::kAllocFailureExitStatus;
    case host::RunOutcome::timed_out:
      return kTimedOutExitStatus;
    case host::RunOutcome::crashed:
      break;
  }
  // A call ended by a signal follows the shell's convention: signal 11 gives 139.
  if (run.term_signal != 0) return 128 + run.term_signal;
  // A crashed run whose process still exited with 0 is reported as 1, so it cannot pass for a
  // success.
  return run.exit_status != 0 ? run.exit_status : 1;
}

}  // namespace

const char* const kQuickStart =
    "sat-host: runs the brenmar SAT solver module on challenges and reports what it did.\n"
    "\n"
    "Quick start (from the project root; ../shared holds the test data):\n"
    "  sat-host solve FILE.cnf                       one DIMACS file (.cnf.xz, .gz, .bz2, .zst too; - reads standard "
    "input)\n"
    "  sat-host solve --format competition FILE.cnf  SAT competition output: s and v lines, exit 10 when satisfied\n"
    "  sat-host verify --cnf FILE.cnf --solution MODEL\n"
    "  sat-host bench --cnf-dir DIR --seeds 5 --out results.jsonl --csv summary.csv\n"
    "  sat-host bench --num-variables 100 --ratios 3.5:5.0:0.25 --seeds 20 --plot plot.png\n"
    "  sat-host report results.jsonl\n"
    "  sat-host replay results.jsonl --sample 20     re-run runs and check each against its line's certificate\n"
    "Every command's options: sat-host COMMAND --help.";

namespace {

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the usual table. After round i, row[j] is the distance between the first i letters
// of a and the first j of b. From seed to seeds it is 1; an empty a gives the length of b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The cell up and to the left, which the single row would otherwise lose once row[0] is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the cell is replaced, because it is the diagonal neighbour of the next
      // column.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> nearest_options(const CLI::App& command, const std::string& given) {
  const std::string word =
      given.substr(given.find_first_not_of('-') == std::string::npos ? given.size() : given.find_first_not_of('-'));
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::size_t distance = edit_distance(word, name);
      // Near in spelling, or one name inside the other (--seed: --seeds, --base-seed).
      const bool related =
          word.size() >= 3 && (name.find(word) != std::string::npos || word.find(name) != std::string::npos);
      if (distance <= std::max<std::size_t>(2, word.size() / 4) || related) scored.emplace_back(distance, "--" + name);
    }
  }
  std::sort(scored.begin(), scored.end());
  std::vector<std::string> names;
  for (const auto& [distance, name] : scored) {
    if (names.size() < 3 && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Parses the command line, which also runs the chosen command, and returns the process's exit
// status. The exceptions handled below do not leave it, so a command can end from deep inside by
// throwing UsageError or ExitWith.
int run_tool(CLI::App& app, int argc, char** argv) {
  // CLI11 would only say that a subcommand is required; name the stray word.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    std::string known;
    bool found = false;
    // The filter that accepts everything is needed: without one, CLI11 lists the subcommands met
    // in parsing, and nothing has been parsed yet.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      found = found || command->get_name() == word;
      known += (known.empty() ? "" : ", ") + command->get_name();
    }
    if (!found) {
      std::fprintf(stderr, "sat-host: unknown subcommand '%s' (the subcommands: %s)\n", word.c_str(), known.c_str());
      return kUsageExitStatus;
    }
  }
  // Has to come before the parse, because the command runs inside it and may record the invocation
  // in its results.
  remember_invocation(argc, argv);
  try {
    // ExtrasError derives from ParseError, so its handler must stand first or the hints below
    // would not be reached.
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& error) {
    // Name the nearest options of the command that met the stray words.
    const CLI::App* command = &app;
    while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
    std::string hints;
    for (const std::string& word : command->remaining()) {
      // Stray words without two leading dashes are not taken for misspelt options and get no hint.
      if (word.rfind("--", 0) != 0) continue;
      // The value is cut off before the comparison: --sed=5 is looked up as --sed.
      const auto near = nearest_options(*command, word.substr(0, word.find('=')));
      if (near.empty()) continue;
      std::string list;
      for (std::size_t i = 0; i < near.size(); ++i) {
        // Three names read as "--a, --b or --c" and two as "--a or --b".
        list += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
      }
      hints += "sat-host " + command->get_name() + ": unknown option " + word + "; did you mean " + list + "?\n";
    }
    // Without a hint, CLI11 prints its own message and its error code is mapped to the tool's
    // usage status.
    if (hints.empty()) return app.exit(error) == 0 ? 0 : kUsageExitStatus;
    std::fprintf(stderr, "%sRun with --help for more information.\n", hints.c_str());
    return kUsageExitStatus;
  } catch (const CLI::ParseError& error) {
    // --help is a ParseError of status 0; every other one is a usage error.
    return app.exit(error) == 0 ? 0 : kUsageExitStatus;
  } catch (const UsageError& error) {
    // Flushed first, so that output already produced comes before the error when both streams go
    // to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return kUsageExitStatus;
  } catch (const ExitWith& exit) {
    // Nothing is printed here: the exception carries just a status.
    return exit.status;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "sat-host: %s\n", error.what());
    // Failures other than usage errors get status 1, which keeps a wrong command line apart from a
    // command that failed.
    return 1;
  }
  return 0;
}

CLI::Option* add_module_option(CLI::App& command, std::string& path) {
  // The default is written before the option is added, since capture_default_str takes the text
  // shown in the help from the variable at that moment.
  path = host::default_module_path();
  return command.add_option("--module", path, "The solver module to load")->type_name("PATH")->capture_default_str();
}

CLI::Option* add_seed_option(CLI::App& command, std::string& hex) {
  const CLI::Validator seed_hex(
      [](std::string& text) {
        return host::parse_seed_hex(text) ? std::string()
                                          : std::string("expected 64 hex digits (32 bytes, byte 0 first)");
      },
      "");
  return command
      .add_option("--seed", hex,
                  "The challenge seed: 64 hex digits, byte 0 first.  The generator reads all 32 bytes; the solver "
                  "reads only bytes 0-7 (as a little-endian number), so seeds that differ only in bytes 8-31 give "
                  "the same solver run on the same clauses")
      ->check(seed_hex)
      ->type_name("HEX");
}

CLI::Option* add_seed_number_option(CLI::App& command, std::uint64_t& number, CLI::Option* seed_option) {
  return add_integer_option<std::uint64_t>(
             command, "--seed-number", number,
             "The seed as a decimal number N: bytes 0-7 hold N little-endian (what the solver reads), bytes 8-31 "
             "are zero")
      ->type_name("N")
      ->excludes(seed_option);
}

// Gives nothing when neither option was used, leaving the choice of a seed to the caller. The
// options exclude each other, so the order of the tests decides nothing on a parsed command line.
std::optional<host::Seed> given_seed(const CLI::Option* seed_option, const std::string& hex,
                                     const CLI::Option* number_option, std::uint64_t number) {
  if (seed_option->count() > 0) return seed_from_option(hex);
  if (number_option->count() > 0) return seed_of_number(number);
  return std::nullopt;
}

host::Seed seed_of_number(std::uint64_t number) {
  host::Seed seed{};
  // Byte i takes bits 8i to 8i+7, so 258 puts 2 in byte 0 and 1 in byte 1. The bytes from 8 on
  // keep the zeros of the initialisation.
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return seed;
}

CLI::Option* add_timeout_option(CLI::App& command, std::optional<double>& seconds) {
  return command
      .add_option_function<std::string>(
          "--timeout",
          [&seconds](const std::string& text) {
            double value = 0;
            // from_chars ignores the locale, so the decimal point is a point everywhere. It stops
            // at the first character it cannot use, and comparing end with the text's end is what
            // refuses 2.5s.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Written as a negation so that NaN, which is not above 0, is refused too; the upper
            // bound also refuses infinity.
            if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1e9) {
              throw CLI::ValidationError("--timeout", "expected a number of seconds above 0, e.g. 2.5: " + text);
            }
            seconds = value;
          },
          "A wall-clock limit per run: when it is up, the run's process is killed and the run is recorded as "
          "timed_out (solve exits with status 124)")
      ->type_name("SECONDS");
}

CLI::Option* add_solutions_option(CLI::App& command, std::string& kept) {
  return command
      .add_option("--solutions", kept,
                  "Which recorded solutions the JSON keeps as 0/1 text: all, the last, or none (one SHA-256 per "
                  "recording, solution_sha256, is kept whatever the choice)")
      ->check(CLI::IsMember({"all", "last", "none"}))
      ->capture_default_str();
}

void add_group_options(CLI::App& command, std::string& group, std::string& csv) {
  command
      .add_option("--group", group,
                  "The summary's rows: one per track, per folder or per file (default: track for generated "
                  "challenges, folder for files)")
      ->check(CLI::IsMember({"track", "folder", "file"}))
      ->type_name("track|folder|file");
  command.add_option("--csv", csv, "Also write the summary as CSV, with a header row")->type_name("FILE.csv");
}

void add_decompressed_limit_option(CLI::App& command) {
  static std::uint64_t limit = host::kDefaultDecompressedLimit;
  add_integer_option<std::uint64_t>(
      command, "--max-decompressed-bytes", limit,
      "The most bytes one compressed input (gzip, xz, bzip2, zstd) may decompress to; beyond it the input is "
      "refused (default " +
          std::to_string(host::kDefaultDecompressedLimit) + ", 4 GiB)")
      ->each([](const std::string& text) { host::set_decompressed_limit(std::stoull(text)); })
      ->type_name("BYTES");
}

std::optional<std::string> CallOptionValues::hyperparameters_text() const {
  // The pointer is null until add_call_options has run, and a count of 0 means the option was not
  // given; both yield no text, which keeps an absent option apart from one that was set.
  if (hyperparameters_option == nullptr || hyperparameters_option->count() == 0) return std::nullopt;
  return hyperparameters;
}

std::optional<std::uint64_t> CallOptionValues::memory_limit_bytes() const {
  // An absent option yields the default limit and not an empty result, so callers get a number
  // either way.
  if (memory_limit_option == nullptr || memory_limit_option->count() == 0) return host::kDefaultMemoryLimit;
  return memory_limit;
}

void add_call_options(CLI::App& command, CallOptionValues& values) {
  add_integer_option<std::int64_t>(command, "--fuel", values.fuel,
                                   "The fuel budget, stored into __fuel_remaining before every call", 0)
      ->type_name("N")
      ->capture_default_str();
  values.hyperparameters_option =
      command.add_option("--hyperparameters", values.hyperparameters, "The hyperparameter text (a JSON object)")
          ->type_name("TEXT");
  values.memory_limit_option =
      add_integer_option<std::uint64_t>(command, "--memory-limit", values.memory_limit,
                                        "Refuse module allocations beyond this many live bytes (default: 4 GiB, "
                                        "4294967296)")
          ->type_name("BYTES");
  command
      .add_option("--on-alloc-failure", values.on_alloc_failure,
                  "What a refused allocation does: end the call's process (exit, status 86) or raise a fault "
                  "that the module contains (unwind)")
      ->check(CLI::IsMember({"exit", "unwind"}))
      ->capture_default_str();
}

// Expects text that has passed the check of --seed; value() throws on text that does not parse.
host::Seed seed_from_option(const std::string& hex) { return host::parse_seed_hex(hex).value(); }

std::unique_ptr<host::ModuleHandle> load_module(const std::string& path) {
  try {
    // A module that cannot be loaded is turned into a usage error, so it ends with the usage
    // status and not with the general status 1.
    return std::make_unique<host::ModuleHandle>(path);
  } catch (const host::HostError& error) {
    throw UsageError(std::string("sat-host: ") + error.what());
  }
}

void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& inputs, const char* option) {
  for (const std::string& input : inputs) {
    std::error_code error;
    // The comparison is of files and not of spellings: a.cnf, ./a.cnf and a link to it count as
    // the same. When the output does not exist yet, the call returns false through the error code
    // instead of throwing, and the name is accepted.
    if (input.empty() || !std::filesystem::equivalent(output, input, error)) continue;
    throw UsageError(std::string("sat-host: ") + option + " " + output + " is the input file " + input +
                     "; it is never written over, choose another name");
  }
}

std::string read_text_file(const std::string& path, const char* what) {
  try {
    return host::read_whole_input(path);
  } catch (const host::InputError& error) {
    throw UsageError(std::string("sat-host: cannot read the ") + what + " file " + host::input_name(path) + ": " +
                     error.reason());
  }
}

int run_and_report(const RunRequest& request, host::IsolatedRun* run_out) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto start = Clock::now();
  const auto module = load_module(request.module_path);
  const double load_seconds = seconds_since(start);
  start = Clock::now();
  const host::ChallengeLayout layout(*request.formula, request.seed);
  const double layout_seconds = seconds_since(start);
  start = Clock::now();
  std::future<std::string> digest;
  host::IsolatedRun run;
  if (request.in_process) {
    run = host::completed_run(host::call_entry_point(*module, *layout.challenge(), request.call));
  } else {
    host::ChildCall child = host::start_call_in_child(*module, *layout.challenge(), request.call);
    // The report's module digest costs about as much as a short call: it is
    // taken while the child runs (in process it would count in the run's
    // resources, so it waits until the call has returned).
    if (request.json) digest = std::async(std::launch::async, module_digest, request.module_path);
    run = host::finish_call_in_child(child);
  }
  const double call_seconds = seconds_since(start);
  const host::RunSubject subject{request.module_path, request.formula, request.seed, request.call.fuel_budget};

  if (request.competition) {
    const cli::CompetitionReport report = competition_report(subject, run);
    std::fwrite(report.text.data(), 1, report.text.size(), stdout);
    std::fflush(stdout);
    if (run_out != nullptr) *run_out = std::move(run);
    return report.exit_status;
  }
  if (request.json) {
    start = Clock::now();
    nlohmann::ordered_json report = host::run_json(subject, run);
    host::keep_solutions(report, request.solutions_kept);
    const nlohmann::ordered_json provenance =
        digest.valid() ? provenance_keys_with_digest(digest.get()) : provenance_keys(request.module_path);
    for (const auto& [key, value] : provenance.items()) report[key] = value;
    // Where the host's time went: reading the challenge, loading the module,
    // laying the challenge out, the call (in a child: from the fork to the
    // child's end), and building this report (its writing is not included).
    report["phase_seconds"] = {{"read", request.read_seconds},
                               {"load", load_seconds},
                               {"layout", layout_seconds},
                               {"call", call_seconds},
                               {"report", seconds_since(start)}};
    // Module output and error texts are not guaranteed UTF-8; bad bytes are replaced.
    const std::string text = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  } else {
    // The module's own output first, verbatim: after fuel exhaustion it is the
    // signature line, exactly as the module printed it.
    std::fwrite(run.module_stdout.data(), 1, run.module_stdout.size(), stdout);
    if (run.outcome == host::RunOutcome::completed) {
      const std::string summary = host::run_summary(subject, run, request.list_solutions);
      std::fwrite(summary.data(), 1, summary.size(), stdout);
    } else {
      // Standard output stays the module's own (the signature line after
      // exhaustion, kept verbatim); standard error says what it means and
      // what was recorded before the end.
      std::fflush(stdout);
      const std::string recorded = host::recordings_text(subject, run);
      if (run.outcome == host::RunOutcome::out_of_fuel) {
        std::fprintf(stderr,
                     "sat-host: the fuel budget of %lld ran out; the module printed its runtime signature and "
                     "ended the call (exit status %d)\n",
                     static_cast<long long>(request.call.fuel_budget), BRENMAR_FUEL_EXHAUSTED_STATUS);
        if (!run.recordings().empty()) std::fprintf(stderr, "sat-host: out of fuel; solutions: %s\n", recorded.c_str());
      } else {
        std::fprintf(stderr, "sat-host: the call did not return: %s; solutions: %s\n", run.failure.c_str(),
                     recorded.c_str());
      }
    }
  }
  std::fflush(stdout);
  const int status = exit_status_for(run);
  if (run_out != nullptr) *run_out = std::move(run);
  return status;
}

}  // namespace cli
