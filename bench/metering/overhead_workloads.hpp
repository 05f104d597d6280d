// The workloads on which metered and unmetered modules are compared: the
// solver's search on generated uniform random 3-SAT challenges, and the
// boundary's parse of a large hyperparameter text.  Shared by the benchmark
// and by the single-call driver that instruction counting runs under.
#pragma once

#include <cstdint>
#include <string>

#include "brenmar/module_abi.h"
#include "challenges/satisfiability/generated_challenge.hpp"
#include "host/runtime/module_handle.hpp"

namespace metering_bench {

// Clauses per 1000 variables of the search challenges: the hard region.
inline constexpr std::uint32_t kSearchPermille = 4267;

// A challenge generated from a fixed seed (the same for both modules).
challenges::satisfiability::GeneratedChallenge search_challenge(std::uint64_t num_variables);

// A JSON object of about `bytes` bytes: many members, keys in byte order,
// with nested arrays and objects, numbers, strings with escapes, booleans and
// null.
std::string hyperparameter_text(std::size_t bytes);

// One call of the module's entry_point, with a callback that keeps nothing;
// the text, when given, goes over in a buffer from the shared allocator.
// Returns the fuel used (budget less remaining).
std::int64_t call_once(const host::ModuleHandle& module, const Challenge& challenge, const std::string* text);

}  // namespace metering_bench
