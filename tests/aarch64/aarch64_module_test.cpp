// The cross-built module, run under emulation: it is an AArch64 shared object
// exporting exactly the seven names; loaded by the (AArch64) host it solves,
// records per the contract and meters reproducibly, in one process and across
// processes; and running out of fuel ends the call with status 87 and the
// signature line, the same signature every time.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/dimacs/dimacs_reader.hpp"
#include "host/model/formula.hpp"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/isolated_call.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "metering/export_names.hpp"

namespace {

const std::string kSatlib = std::string(BRENMAR_SHARED_DIR) + "/data/satlib";

// What the dynamic linker sees of a shared object.
struct DynamicView {
  std::uint16_t machine = 0;
  std::uint16_t type = 0;
  // Holds names of symbols defined here with global or weak binding; imports and local symbols are
  // left out, so the set can be compared directly with the export list.
  std::set<std::string> defined_globals;
  std::set<std::string> needed;
};

DynamicView read_dynamic_view(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
    throw std::runtime_error(path + " is not a 64-bit little-endian ELF file");
  }
  const auto at = [&](std::uint64_t offset, std::uint64_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) throw std::runtime_error(path + ": truncated");
    return bytes.data() + offset;
  };
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  DynamicView view{header.e_machine, header.e_type, {}, {}};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), at(header.e_shoff, sizeof(Elf64_Shdr) * header.e_shnum),
              sizeof(Elf64_Shdr) * header.e_shnum);
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr& strings = sections.at(section.sh_link);
    const char* names = at(strings.sh_offset, strings.sh_size);
    const auto name = [&](std::uint64_t offset) { return std::string(names + offset); };
    if (section.sh_type == SHT_DYNSYM) {
      for (std::uint64_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, at(section.sh_offset + i * sizeof symbol, sizeof symbol), sizeof symbol);
        const auto binding = ELF64_ST_BIND(symbol.st_info);
        if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK)) {
          view.defined_globals.insert(name(symbol.st_name));
        }
      }
    } else {
      for (std::uint64_t i = 0; i < section.sh_size / sizeof(Elf64_Dyn); ++i) {
        Elf64_Dyn entry;
        std::memcpy(&entry, at(section.sh_offset + i * sizeof entry, sizeof entry), sizeof entry);
        if (entry.d_tag == DT_NEEDED) view.needed.insert(name(entry.d_un.d_val));
      }
    }
  }
  return view;
}

struct ModuleFile {
  const char* name;
  const char* path;
  friend void PrintTo(const ModuleFile& file, std::ostream* out) { *out << file.path; }
};

class ModuleFileTest : public testing::TestWithParam<ModuleFile> {};

TEST_P(ModuleFileTest, IsAnAarch64SharedObjectExportingExactlyTheListedNames) {
  const DynamicView view = read_dynamic_view(GetParam().path);
  EXPECT_EQ(view.machine, EM_AARCH64);
  EXPECT_EQ(view.type, ET_DYN);
  const std::set<std::string> exports(metering::kModuleExports.begin(), metering::kModuleExports.end());
  // Comparing whole sets makes a missing export fail as well as an extra one.
  EXPECT_EQ(view.defined_globals, exports);
  // The C++ runtime is linked in; only the C library and the unwinder remain.
  for (const std::string& library : view.needed) {
    EXPECT_TRUE(library == "libc.so.6" || library == "libm.so.6" || library == "libgcc_s.so.1" ||
                library == "ld-linux-aarch64.so.1")
        << "unexpected dependency " << library;
  }
}

// The suffix comes from the short name because GoogleTest allows only letters, digits and
// underscores there, which rules out the path.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleFileTest,
                         testing::Values(ModuleFile{"Metered", BRENMAR_MODULE_PATH},
                                         ModuleFile{"Unmetered", BRENMAR_UNMETERED_MODULE_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

class CrossBuiltModule : public testing::Test {
 protected:
  static host::DimacsInstance load(const std::string& file) { return host::read_dimacs_file(kSatlib + "/" + file); }

  host::ModuleHandle module_{BRENMAR_MODULE_PATH};
};

TEST_F(CrossBuiltModule, RecordsTheAllFalseAssignmentThenASolution) {
  for (const char* file : {"uf20-91/uf20-01.cnf", "uf20-91/uf20-02.cnf", "uf100-430/uf100-01.cnf"}) {
    SCOPED_TRACE(file);
    const host::DimacsInstance instance = load(file);
    // A file without a seed runs with the value-initialised one, so the input is still the same
    // every time.
    const host::ChallengeLayout layout(instance.formula, instance.seed.value_or(host::Seed{}));
    const host::CallResult result = host::call_entry_point(module_, *layout.challenge(), {});
    ASSERT_TRUE(result.ok) << result.error_message;
    // Fatal, because the checks below index elements 0 and 1.
    ASSERT_EQ(result.solutions.size(), 2u) << "these instances are solved within the flip limit";
    EXPECT_EQ(result.solutions[0], std::vector<std::uint8_t>(instance.formula.num_variables, 0));
    EXPECT_TRUE(host::satisfies(instance.formula, result.solutions[1]));
    EXPECT_EQ(result.leaked_blocks, 0u);
    EXPECT_EQ(result.ledger_violations, 0u);
  }
}

TEST_F(CrossBuiltModule, MeteringIsIdenticalInOneProcessAndAcrossProcesses) {
  const host::DimacsInstance instance = load("uf100-430/uf100-02.cnf");
  const host::ChallengeLayout layout(instance.formula, instance.seed.value_or(host::Seed{}));
  host::CallOptions options;
  options.hyperparameters = R"({"unused": [1, 2.5, "three"]})";
  // Every call starts from the same signature; the call stores the fuel
  // budget and the memory counters itself.
  std::uint64_t* signature = module_.counters().runtime_signature;
  // Copied before the first call, since the calls move the counter and a later read would give an
  // end value instead of the start.
  const std::uint64_t start = *signature;
  std::vector<host::CallResult> results;
  for (int i = 0; i < 2; ++i) {
    *signature = start;
    results.push_back(host::call_entry_point(module_, *layout.challenge(), options));
  }
  for (int i = 0; i < 2; ++i) {
    *signature = start;
    host::IsolatedRun run = host::call_in_child(module_, *layout.challenge(), options);
    // Fatal, because the result is dereferenced next and is needed only from a completed run.
    ASSERT_EQ(run.outcome, host::RunOutcome::completed) << run.failure;
    results.push_back(*run.result);
  }
  const host::CallResult& first = results.front();
  // Without this, a meter that counted nothing would pass every comparison below as 0 == 0.
  EXPECT_GT(first.fuel_used(), 0);
  for (const host::CallResult& result : results) {
    EXPECT_EQ(result.solutions, first.solutions);
    EXPECT_EQ(result.fuel_used(), first.fuel_used());
    EXPECT_EQ(result.runtime_signature, first.runtime_signature);
    EXPECT_EQ(result.curr_memory_usage, first.curr_memory_usage);
    EXPECT_EQ(result.total_memory_usage, first.total_memory_usage);
    EXPECT_EQ(result.max_memory_usage, first.max_memory_usage);
  }
}

TEST_F(CrossBuiltModule, RunningOutOfFuelEndsTheCallWithStatus87AndTheSignatureLine) {
  const host::DimacsInstance instance = load("uf20-91/uf20-03.cnf");
  const host::ChallengeLayout layout(instance.formula, instance.seed.value_or(host::Seed{}));
  host::CallOptions options;
  options.fuel_budget = 5000;
  std::vector<host::IsolatedRun> runs;
  // Run in children because running out of fuel ends the process, which here would be the test
  // program itself.
  for (int i = 0; i < 2; ++i) runs.push_back(host::call_in_child(module_, *layout.challenge(), options));
  for (const host::IsolatedRun& run : runs) {
    EXPECT_EQ(run.outcome, host::RunOutcome::out_of_fuel) << run.failure;
    EXPECT_EQ(run.exit_status, BRENMAR_FUEL_EXHAUSTED_STATUS);
    ASSERT_TRUE(run.exhausted_signature.has_value());
    EXPECT_EQ(run.module_stdout, "\nRuntime signature: " + std::to_string(*run.exhausted_signature) + "\n");
  }
  // The loop has already required both values to be present, so this can't pass by comparing two
  // empty optionals.
  EXPECT_EQ(runs[0].exhausted_signature, runs[1].exhausted_signature);
}

TEST_F(CrossBuiltModule, RefusedAllocationUnwindsIntoTheBoundaryAndIsContained) {
  // The host raises the refusal through the unwinder into the module's own
  // C++ runtime: the AArch64 unwind tables of both must carry it.
  host::Formula formula;
  // Even at one bit per variable an assignment would take 125 GB, far above the 1 MiB limit set
  // below, so the refusal doesn't depend on how the module stores it.
  formula.num_variables = 1'000'000'000'000;
  host::set_memory_limit(1 << 20);
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  const host::ChallengeLayout layout(formula, host::Seed{});
  const host::CallResult result = host::call_entry_point(module_, *layout.challenge(), {});
  // Limit and failure mode are set through free functions and outlast the call, so both are put
  // back before the first expectation, ahead of anything that could end the test early.
  host::set_memory_limit(std::nullopt);
  host::set_alloc_failure_mode(host::AllocFailureMode::exit_process);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error_message, BRENMAR_PANIC_MESSAGE);
  EXPECT_TRUE(result.solutions.empty());
  EXPECT_EQ(result.leaked_blocks, 0u);
  // The host's own count of exceptions in flight must be back at zero; a raised refusal that was
  // never caught would still be counted.
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

}  // namespace
