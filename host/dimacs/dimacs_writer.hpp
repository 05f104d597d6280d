// Writes a Challenge as a DIMACS CNF text:
//
//   c seed <64 lowercase hex digits, byte 0 first>
//   c track num_variables=N,clauses_to_variables_permille=P   (when given)
//   p cnf N M
//   1 -2 3 0
//   ...
//
// one clause per line, literals in their stored order, so that reading the
// file back gives the same Challenge.  The text goes out through one fixed
// buffer with hand-formatted integers: a generated instance of a million
// variables is some 60 MB of text and must not cost a stream operation per
// literal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "brenmar/module_abi.h"

namespace host {

// The text, whole, in a string.
std::string dimacs_text(const Challenge& challenge, std::optional<std::string_view> track_text);

// Writes the text to `file`; a HostError names `file_name` when writing fails.
void write_dimacs(std::FILE* file, std::string_view file_name, const Challenge& challenge,
                  std::optional<std::string_view> track_text);

}  // namespace host
