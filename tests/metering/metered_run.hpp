// One metered call of the real module on a small fixed challenge, and its
// figures as one line of text: shared by the metering tests and the helper
// program that makes the same call in a fresh process of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/model/formula.hpp"
#include "host/runtime/module_handle.hpp"

namespace metering_test {

// A budget the small call never exhausts, and the signature every call starts from.
inline constexpr std::int64_t kLargeBudget = std::int64_t{1} << 60;
inline constexpr std::uint64_t kStartSignature = 0x0123456789ABCDEFull;

struct Metering {
  std::int64_t fuel_used = 0;
  std::uint64_t signature_change = 0;  // XOR of the signature before and after
  std::int64_t curr_memory = 0;
  std::int64_t total_memory = 0;
  std::int64_t max_memory = 0;
  bool operator==(const Metering&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Metering& m);

// A small random 3-SAT formula (30 variables, 120 clauses), fixed by a
// xorshift generator of its own so it does not depend on the module's.
host::Formula small_formula();
host::Seed small_seed();

struct MeteredRun {
  bool ok = false;            // entry_point returned null
  std::string error_message;  // when not ok
  Metering metering;
};

// One call under a large budget, from a fixed starting signature.
MeteredRun run_once(const host::ModuleHandle& module, const host::ChallengeLayout& layout);

// "metering-run <fuel> <signature change> <curr> <total> <max>", and back.
std::string metering_line(const Metering& m);
std::optional<Metering> parse_metering_line(const std::string& line);

}  // namespace metering_test
