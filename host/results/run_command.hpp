// The shell command that repeats one run of a batch on its own, made from the
// run's result line: `sat-host generate` and `sat-host solve` for a generated
// challenge, `sat-host solve` for a file, with the seed and every option that
// changes what the run does (module, fuel budget, memory limit, what a refused
// allocation does, the callback's answers, literals beyond the header, the
// hyperparameter text, the time limit).  Every word taken from the line is quoted for a POSIX
// shell, so a file named `$(rm -rf ~).cnf` is only a name.  File names are as
// the batch saw them: the command runs from the folder the batch ran in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/model/host_error.hpp"

namespace host {

// The word as the shell reads it back unchanged: bare when it holds only
// characters no shell treats specially, else in single quotes, with each
// embedded quote written '\''.
std::string shell_quoted(std::string_view word);

struct ChosenModule {
  std::string path;
  std::string sha256;
};

struct RunCommandOptions {
  std::string tool = "sat-host";
  // The batch's hyperparameter text, when known.  Lines carry only its
  // digest; without the text (or with one of another digest), a run that had
  // one is given --hyperparameters-file HYPERPARAMETERS.json to fill in.
  std::optional<std::string> hyperparameters;
  // The batch's time limit per run (--timeout), when known; a line's own
  // time_limit_seconds wins.
  std::optional<double> time_limit_seconds;
  // The module the commands load, chosen by whoever makes them: a line's own
  // `module` names a file on the machine that wrote it, and a shared line
  // could name any library.  A line made by another build (module_sha256
  // differs) gets --module MODULE.so to fill in.  Unset, the line's own path
  // is used.
  std::optional<ChosenModule> module;
};

// The stand-in for the module of another build.
inline constexpr char kModulePlaceholder[] = "MODULE.so";

// The stand-in for an unknown hyperparameter text's file.
inline constexpr char kHyperparametersPlaceholder[] = "HYPERPARAMETERS.json";

// The command for one result line; a HostError when the line lacks the seed
// or names neither a track nor a file.
std::string run_command(const nlohmann::ordered_json& line, const RunCommandOptions& options = {});

}  // namespace host
