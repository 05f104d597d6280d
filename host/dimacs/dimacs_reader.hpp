// Reading DIMACS CNF files into a host::Formula.
//
// The accepted form:
//  - comment lines start with `c` (as the first non-blank character of a
//    line) and may stand anywhere; two of them carry data: `c seed <64 hex
//    digits>` (the challenge seed, byte 0 first) and `c track <text>`;
//  - exactly one header `p cnf V C` on one line, before the first clause, with
//    V an unsigned 64-bit variable count and C the clause count;
//  - clauses are nonzero literals ended by 0; a clause may span lines and a
//    line may hold several clauses; the order of clauses and of the literals
//    in each is kept exactly;
//  - a line starting with `%` ends the formula (the trailer of SATLIB files:
//    `%`, `0` and an empty line); nothing after it is read.
// Every number is overflow-checked.  A literal must fit a signed 32-bit
// integer and, unless DimacsOptions::allow_invalid_literals is set, name a
// variable between 1 and V.  The number of clauses must equal C.  The reader
// stores V and nothing proportional to it.
//
// The text is read as a stream, a chunk at a time, so that memory follows
// the formula and not the text: comments and blank lines cost nothing.
//
// Errors are DimacsError exceptions whose message reads
// `<source>:<line>: parse error: <what>`, the line being that of the
// offending byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/model/formula.hpp"
#include "host/model/host_error.hpp"
#include "host/model/input_source.hpp"

namespace host {

struct DimacsOptions {
  // Keep literals whose magnitude exceeds V instead of rejecting the file, so
  // that the module's own fault on such a literal can be exercised.
  bool allow_invalid_literals = false;
};

struct DimacsInstance {
  Formula formula;
  std::optional<Seed> seed;          // from `c seed <hex>`
  std::optional<std::string> track;  // from `c track <text>`, trailing blanks removed
};

class DimacsError : public HostError {
 public:
  DimacsError(const std::string& message, std::size_t line) : HostError(message), line_(line) {}
  // 1-based line of the defect; 0 when the file could not be read at all.
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Parses DIMACS text; `source_name` is the file name used in error messages.
DimacsInstance parse_dimacs(std::string_view text, std::string_view source_name, const DimacsOptions& options = {});

// Parses what `input` holds, read in bounded chunks up to its end (also past
// the `%` trailer, so that an input over the cap or corrupt is refused
// whatever its text); messages name the input by its name().  A failing
// input's InputError passes through, as does std::bad_alloc when the formula
// does not fit in memory.
DimacsInstance read_dimacs(InputSource& input, const DimacsOptions& options = {});

// Opens (see open_input) and parses a file; "-" is standard input.  An unreadable file is a DimacsError too
// (`<path>: cannot read: <reason>`).
DimacsInstance read_dimacs_file(const std::string& path, const DimacsOptions& options = {});

}  // namespace host
