// The track text: one Track as comma-separated key=value pairs,
//
//   num_variables=100,clauses_to_variables_permille=4267
//
// Both keys are required, each exactly once, in either order; no other key
// and no whitespace is allowed.  Values are unsigned decimal numbers (digits
// only, leading zeros allowed) within their field's range: num_variables fits
// 64 bits, clauses_to_variables_permille 32 bits.  Any other text is a
// TrackTextError naming the expected form.  The writer emits the order above.
#pragma once

#include <string>
#include <string_view>

#include "host/model/host_error.hpp"
#include "host/model/track.hpp"

namespace host {

inline constexpr std::string_view kTrackExpectedForm = "a string of the form 'key=value,key=value'";

class TrackTextError : public HostError {
 public:
  using HostError::HostError;
};

Track parse_track_text(std::string_view text);

std::string format_track_text(const Track& track);

}  // namespace host
