// Solver runs through the real module, loaded by the host runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/formulas.hpp"

namespace tests::solver {

// The metered module, loaded once per process.
const host::ModuleHandle& metered_module();

// The module's signature counter as it stood when the module was loaded,
// before any call: the build's initial value.
std::uint64_t signature_at_load();

// One call of entry_point on `formula` with `seed`.  The module's signature
// counter carries over from call to call, so the result's runtime_signature
// is replaced by the call's own change to it (the counter before XOR after),
// which repeats when the run repeats.
host::CallResult run_module(const host::Formula& formula, const Seed& seed, const host::CallOptions& options = {});

// Reads a DIMACS CNF file with the host's reader (the SATLIB files and the
// test cases); a "c seed" comment sets `seed`.  Throws on a malformed file.
host::Formula read_dimacs(const std::filesystem::path& path, Seed* seed = nullptr);

}  // namespace tests::solver
