// A host of its own, built only from an installed tree: it reads a DIMACS
// file, loads the installed module, runs the formula in a child process and
// prints what came back.
#include <cstdio>
#include <exception>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/model/formula.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_handle.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: small_host MODULE CNF\n");
    return 2;
  }
  try {
    const host::DimacsInstance instance = host::read_dimacs_file(argv[2]);
    const host::Formula& formula = instance.formula;
    const host::ModuleHandle module(argv[1]);
    const host::ChallengeLayout layout(formula, instance.seed.value_or(host::Seed{}));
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
