// A host of its own, built only from an installed tree: it loads the
// installed module, runs one small formula in a child process and prints
// what came back.
#include <cstdio>
#include <exception>

#include "host/model/formula.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_handle.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: small_host MODULE\n");
    return 2;
  }
  try {
    host::Formula formula;
    formula.num_variables = 3;
    const std::int32_t clauses[][2] = {{1, 2}, {-1, 3}, {-2, -3}, {2, 3}};
    for (const auto& clause : clauses) formula.add_clause(clause);
    const host::ModuleHandle module(argv[1]);
    const host::ChallengeLayout layout(formula, host::Seed{});
    const host::IsolatedRun run = host::call_in_child(module, *layout.challenge(), host::CallOptions{});
    const bool solved = !run.recordings().empty() && host::satisfies(formula, run.recordings().back());
    std::printf("outcome %s, %zu recording(s), solved %s\n", host::outcome_name(run.outcome), run.recordings().size(),
                solved ? "yes" : "no");
    return solved ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "small_host: %s\n", error.what());
    return 1;
  }
}
