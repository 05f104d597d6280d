// sat-host pack: a batch's result lines and everything their replay needs,
// in one archive (host/bundle/bundle_pack.hpp).
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/cli/commands.hpp"
#include "host/cli/common_options.hpp"
#include "host/cli/input_files.hpp"
#include "host/cli/usage_error.hpp"
#include "host/model/compressed_input.hpp"
#ifdef BRENMAR_HAVE_BUNDLES
#include "host/bundle/bundle_pack.hpp"
#endif

namespace {

struct PackSettings {
  std::vector<std::string> results;
  std::string out;
  std::string root = ".";
  std::string module;
  std::vector<std::string> hyperparameters;
  std::vector<std::string> hyperparameters_files;
};

int pack(const PackSettings& settings) {
#ifdef BRENMAR_HAVE_BUNDLES
  host::PackRequest request;
  request.results = settings.results;
  request.out = settings.out;
  request.root = settings.root;
  request.module_path = settings.module;
  request.hyperparameter_texts = settings.hyperparameters;
  for (const std::string& file : settings.hyperparameters_files) {
    request.hyperparameter_texts.push_back(cli::read_text_file(file, "hyperparameters"));
  }
  request.cap = host::decompressed_limit();
  return cli::host_errors_as_usage([&] { return host::run_pack(request, stdout); });
#else
  (void)settings;
  throw cli::CommandError("this build of the tool has no archive library: it cannot pack");
#endif
}

}  // namespace

cli::Command register_pack_command(CLI::App& app) {
  auto settings = std::make_shared<PackSettings>();
  CLI::App* command = app.add_subcommand(
      "pack",
      "Put result files and everything their replay needs (challenge files, hyperparameter texts, the module "
      "and its build facts) into one bundle that sat-host replay BUNDLE reads on any machine");
  command->add_option("results", settings->results, "The result files (JSON lines), e.g. a batch's shards")
      ->type_name("RESULTS.jsonl")
      ->required();
  command->add_option("-o,--out", settings->out, "The bundle to write (a gzip-compressed tar)")
      ->type_name("BUNDLE")
      ->required();
  command
      ->add_option("--root", settings->root,
                   "The folder the lines' challenge files must lie in, after symbolic links, as for replay")
      ->type_name("DIR")
      ->capture_default_str();
  command
      ->add_option("--module", settings->module,
                   "The module that made the lines (default: the one they name); its digest must be theirs")
      ->type_name("PATH");
  command
      ->add_option("--hyperparameters", settings->hyperparameters,
                   "A hyperparameter text whose digest the lines hold (the lines hold only digests)")
      ->type_name("TEXT");
  command
      ->add_option("--hyperparameters-file", settings->hyperparameters_files,
                   "Read such a hyperparameter text from a file")
      ->type_name("FILE");
  cli::add_decompressed_limit_option(*command);
  return {command, [settings] { return pack(*settings); }};
}
