// The one check every output of every command passes before any work: an
// output is never the same file as an input, a file of an input folder, or
// another output.  "The same file" is decided by device and inode after
// symlinks, so another spelling of a path, a hard link or a symlink is
// caught as well as the very same name.  An output that does not exist yet
// is compared by the folder it will be made in and its name there.
//
// Every output option a command has, and every one added later, is listed
// in the command's OutputPlan; standard input and output ("-") and options
// not given (empty) are skipped.
#pragma once

#include <string>
#include <vector>

#include "host/model/host_error.hpp"

namespace host {

// A path with the words that name it in a message: the option that gave it
// ("--csv"), or what it is ("the result file").
struct NamedPath {
  std::string role;
  std::string path;
};

struct OutputPlan {
  std::vector<NamedPath> inputs;         // files the command reads
  std::vector<NamedPath> input_folders;  // folders the command reads files of (every file in them counts)
  std::vector<NamedPath> outputs;        // files the command writes
};

// The refusal: the message names both paths.  A usage error (exit 2).
class OutputClash : public HostError {
 public:
  using HostError::HostError;
};

// Throws OutputClash for the first output that is an input, a file of an
// input folder, an input folder itself, or another output.
void guard_outputs(const OutputPlan& plan);

// Throws OutputClash when two of `paths` are the same file or folder (by
// device and inode, after symlinks): a plan that would run one input twice.
// Paths that do not exist are left to the reader, which names them.
void refuse_same_inputs(const std::vector<NamedPath>& paths);

}  // namespace host
