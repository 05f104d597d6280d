// Models in the form SAT competition solvers print them: an optional status
// line `s SATISFIABLE`, then `v` lines of literals ended by 0, with `c`
// comment lines anywhere:
//
//   c any comment
//   s SATISFIABLE
//   v 1 -2 3
//   v -4 5 0
//
// Literal +k gives variable k true, -k false.  The writer names every
// variable from 1 to n in order, in lines of at most 80 characters.  The
// reader takes the literals in any order and any split over `v` lines; a
// variable given twice, a `v` line after the ending 0, text that is none of
// the three kinds, or a missing 0 is an error naming the line.  Variables the
// model leaves out are kUnassigned, for the caller to judge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/host_error.hpp"

namespace host {

class CompetitionModelError : public HostError {
 public:
  using HostError::HostError;
};

inline constexpr std::uint8_t kUnassigned = 2;

struct CompetitionModel {
  std::optional<std::string> status;    // the word after `s`, e.g. "SATISFIABLE"
  std::vector<std::uint8_t> variables;  // 0, 1 or kUnassigned; as long as the largest variable named
  bool has_values = false;              // a `v` line was present
};

// Whether a text is in this form rather than a solution text: its first line
// that is not blank starts with `c`, `s` or `v` followed by a blank or the
// line's end.
bool looks_like_competition_model(std::string_view text);

// Errors read `<source>:<line>: <what>`.
CompetitionModel parse_competition_model(std::string_view text, std::string_view source);

// The `v` lines of an assignment (one byte, 0 or 1, per variable), each
// ending in a line feed.
std::string competition_value_lines(std::span<const std::uint8_t> variables);

// The same lines handed to `write` one by one, for a model too large to
// hold as text.
void write_competition_value_lines(std::span<const std::uint8_t> variables,
                                   const std::function<void(std::string_view)>& write);

}  // namespace host
