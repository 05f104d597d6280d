// A result line is a claim made by whoever wrote it, and results files are
// shared: what can be checked without the challenge is checked before a
// line is counted, resumed or replayed.
//
// What the line says of its run must hang together (check_line_claims):
// the certificate's fields (solution_data.hpp), every solution text against
// its digest, `solved` against `satisfies` (the module returns at its first
// satisfying assignment, which is thus its last recording) and
// `invalid_solutions` against the recordings.
//
// Where the line says it stands in the plan must follow from the plan facts
// it carries (check_line_placement): `base_seed`, `seeds` (runs per track or
// file), `instance` (the track's or file's position in the plan) and `run`
// (k) give `index` = instance * seeds + k and `seed` = derive_run_seed(base
// seed, track text or file name, k) (run_seed.hpp); only run 0 of a file may
// carry the file's own seed.  Across the lines of one batch (check_plan_
// agreement) the plan facts are the same and one instance is one track or
// file.
//
// Each refusal is a HostError naming the field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

void check_line_claims(const nlohmann::ordered_json& line);

// False for a line written before lines carried plan facts: its placement
// cannot be checked.
bool has_plan_facts(const nlohmann::ordered_json& line);

// For a line with plan facts.
void check_line_placement(const nlohmann::ordered_json& line);

// The lines with plan facts among `lines`, `origins` naming them.
void check_plan_agreement(const std::vector<nlohmann::ordered_json>& lines, const std::vector<std::string>& origins);

// The batch identity recomputed from a whole batch's lines, when they hold
// all it is made of: generated tracks, and the hyperparameter text when the
// runs had one (`hyperparameters`, matching their digest).  Nothing when it
// cannot be recomputed (files, whose content digests the lines lack; a
// hyperparameter text not given; lines without plan facts; a replay's lines).
std::optional<std::string> recomputed_batch_id(const std::vector<nlohmann::ordered_json>& lines,
                                               const std::optional<std::string>& hyperparameters);

// "note: ..." for `count` lines without plan facts, as report says it once.
std::string missing_plan_facts_note(std::size_t count);

}  // namespace host
