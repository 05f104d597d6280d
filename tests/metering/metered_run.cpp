/*
 * Builds the fixed inputs of a metered call by plain integer arithmetic, so each process that runs
 * it hands the module the same formula and seed. The call itself goes through `run_once`, which
 * turns the counters of its result into a `Metering`. `metering_line` and `parse_metering_line`
 * carry those figures between processes as text, so their two format strings must stay in step,
 * field for field.
 */
#include "tests/metering/metered_run.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "host/runtime/module_call.hpp"

namespace metering_test {

std::ostream& operator<<(std::ostream& out, const Metering& m) {
  return out << "fuel " << m.fuel_used << ", signature change " << m.signature_change << ", memory " << m.curr_memory
             << "/" << m.total_memory << "/" << m.max_memory;
}

host::Formula small_formula() {
  host::Formula formula;
  formula.num_variables = 30;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int clause = 0; clause < 120; ++clause) {
    std::array<std::int32_t, 3> literals{};
    for (auto& literal : literals) {
      // Two draws per literal, the variable first and then its sign. The `+ 1` keeps variables in
      // 1 to 30, since a literal of 0 could carry no sign.
      const auto variable = static_cast<std::int32_t>(next() % 30 + 1);
      literal = next() % 2 == 0 ? variable : -variable;
    }
    formula.add_clause(literals);
  }
  return formula;
}

host::Seed small_seed() {
  host::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
  return seed;
}

MeteredRun run_once(const host::ModuleHandle& module, const host::ChallengeLayout& layout) {
  *module.counters().runtime_signature = kStartSignature;
  host::CallOptions options;
  options.fuel_budget = kLargeBudget;
  const host::CallResult result = host::call_entry_point(module, *layout.challenge(), options);
  return {result.ok,
          result.error_message,
          {result.fuel_used(), result.runtime_signature ^ kStartSignature, result.curr_memory_usage,
           result.total_memory_usage, result.max_memory_usage}};
}

std::string metering_line(const Metering& m) {
  char line[160];
  std::snprintf(line, sizeof line, "metering-run %" PRId64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64, m.fuel_used,
                m.signature_change, m.curr_memory, m.total_memory, m.max_memory);
  return line;
}

std::optional<Metering> parse_metering_line(const std::string& line) {
  Metering m;
  // Only five converted fields count as a match, so other output yields nothing; a trailing
  // newline does no harm.
  if (std::sscanf(line.c_str(), "metering-run %" SCNd64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &m.fuel_used,
                  &m.signature_change, &m.curr_memory, &m.total_memory, &m.max_memory) != 5) {
    return std::nullopt;
  }
  return m;
}

}  // namespace metering_test
