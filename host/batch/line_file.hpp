// The challenge file a result line names, as replay opens it.  A results
// file may come from anyone, so its `file` field is a request, not a path to
// follow.  A relative name is taken from the working folder, as the batch
// that wrote it did; after every symbolic link the file must lie under a root
// folder (replay --root, by default the working folder) and be a regular file
// no larger than the input cap.  Messages name the line's own text with its control bytes
// escaped, and never show a byte of the file: a parse error says only that
// the file is no challenge.
#pragma once

#include <filesystem>
#include <string>

#include "host/model/formula.hpp"

namespace host {

class LineFileRoot {
 public:
  // A HostError naming --root when the folder cannot be resolved.
  explicit LineFileRoot(const std::string& root);

  // The line's file resolved and checked as above; a HostError naming
  // --root when it lies outside, or saying why it cannot be read.
  std::filesystem::path resolve(const std::string& file) const;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;  // canonical
};

// Reads the challenge at `resolved` (from LineFileRoot::resolve): a challenge
// file when the line's name ends in .json, else DIMACS.  A HostError naming
// the line's file, without the file's bytes, when it is no challenge.
Formula read_line_challenge(const std::filesystem::path& resolved, const std::string& file,
                            bool allow_invalid_literals);

}  // namespace host
