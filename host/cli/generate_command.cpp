// sat-host generate: the instance that belongs to a seed and a track, written
// as DIMACS CNF with the seed and the track in comment lines (or as a JSON
// challenge file), so that `sat-host solve --cnf FILE` (`--challenge FILE`)
// runs the very same challenge.
//
// The generator is the module's own code, linked into the tool from the same
// sources; its allocations go through the tool's host allocator.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "host/cli/commands.hpp"
#include "host/cli/seed_options.hpp"
#include "host/cli/usage_error.hpp"
#include "host/dimacs/dimacs_writer.hpp"
#include "host/formats/challenge_json.hpp"
#include "host/formats/track_text.hpp"
#include "host/generator/generator.hpp"
#include "host/model/exit_status.hpp"
#include "host/model/whole_file.hpp"
#include "host/model/write_error.hpp"
#include "host/runtime/host_allocator.hpp"

namespace {

struct GenerateSettings {
  std::string seed;
  std::uint64_t seed_number = 0;
  CLI::Option* seed_option = nullptr;
  CLI::Option* seed_number_option = nullptr;
  std::string track;
  std::string output;
  std::string format = "dimacs";
};

// Writes the instance in the chosen form, each clause as it is drawn;
// `name` names the destination in errors.
void write_instance(std::FILE* file, const std::string& name, const GenerateSettings& settings, const host::Seed& seed,
                    const host::Track& track, host::ChallengeDraw& draw, const std::string& track_text) {
  if (settings.format == "dimacs") {
    host::DimacsWriter writer(file, name);
    writer.header(seed, track_text, track.num_variables, draw.num_clauses());
    draw.stream_clauses([&writer](std::span<const std::int32_t, 3> clause) { writer.clause(clause); });
    writer.finish();
    return;
  }
  const auto fail = [&name]() {
    throw host::WriteError(fmt::format("cannot write {}: {}", name, std::strerror(errno)));
  };
  host::ChallengeJsonWriter writer([file, &fail](std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) fail();
  });
  writer.begin(seed, track.num_variables);
  draw.stream_clauses([&writer](std::span<const std::int32_t, 3> clause) { writer.clause(clause); });
  writer.finish();
  if (std::fflush(file) != 0) fail();
}

void generate(const GenerateSettings& settings) {
  const auto given =
      cli::given_seed(settings.seed_option, settings.seed, settings.seed_number_option, settings.seed_number);
  if (!given) throw cli::CommandError("no seed given (use --seed HEX or --seed-number N)");
  const host::Seed seed = *given;
  host::Track track;
  try {
    track = host::parse_track_text(settings.track);
  } catch (const host::TrackTextError& error) {
    throw cli::CommandError(fmt::format("--track: {}", error.what()));
  }

  // The checks and the variables come first: a track that cannot be
  // generated fails before any output is created.
  std::optional<host::ChallengeDraw> draw;
  try {
    draw.emplace(host::ChallengeDraw::start(seed, track));
  } catch (const host::GeneratorError& error) {
    throw cli::CommandError(fmt::format("cannot generate the instance: {}", error.what()));
  }

  // The comment carries the canonical form, whatever order the keys came in.
  const std::string track_text = host::format_track_text(track);
  if (settings.output.empty() || settings.output == "-") {
    write_instance(stdout, "standard output", settings, seed, track, *draw, track_text);
    return;
  }
  // Written whole or not at all: a full disk or a file size limit leaves no
  // cut instance behind, and an existing file stays as it was.
  std::optional<host::WholeFile> file;
  cli::host_errors_as_usage([&] { file.emplace(settings.output); });
  write_instance(file->open(), settings.output, settings, seed, track, *draw, track_text);
  file->finish();
}

}  // namespace

cli::Command register_generate_command(CLI::App& app) {
  auto settings = std::make_shared<GenerateSettings>();
  CLI::App* command = app.add_subcommand("generate", "Write the instance of a seed and a track as a DIMACS CNF file");
  settings->seed_option = cli::add_seed_option(*command, settings->seed);
  settings->seed_number_option = cli::add_seed_number_option(*command, settings->seed_number, settings->seed_option);
  command->add_option("--track", settings->track, "The track: num_variables=N,clauses_to_variables_permille=P")
      ->type_name("TEXT")
      ->required();
  command->add_option("-o,--output", settings->output, "The file to write (default: standard output)")
      ->type_name("FILE");
  command->add_option("--format", settings->format, "dimacs (with the seed and track as comments) or json")
      ->check(CLI::IsMember({"dimacs", "json"}))
      ->capture_default_str();
  return {command, [settings] {
            // The generator is the tool's own code here: a refused allocation is
            // raised, reported as the tool's, and leaves no partial output file.
            host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
            try {
              generate(*settings);
            } catch (const host::AllocationRefused& refused) {
              throw host::HostError(
                  fmt::format("generate: cannot generate the instance: out of memory (the generator's request for {} "
                              "bytes was refused)",
                              refused.size));
            }
            return host::kSuccessStatus;
          }};
}
