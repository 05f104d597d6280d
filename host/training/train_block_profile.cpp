// Trains the metering placement: runs the profiling build of the module, in
// which every block counts its runs into the table this program provides,
// on generated challenges like those the solver meets, and writes the
// table's non-zero slots, "slot count" a line, for the pass of the module's
// other builds to rank its blocks and edges by (the placement never changes
// what a run is charged, only where the charges are added up).
//
//   train_block_profile PROFILING_MODULE.so OUT
//
// OUT appears whole or not at all: the counts go to a file beside it, which
// is then renamed over it.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "host/generator/generator.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"

// The table the profiling build counts into, found by the module's loader.
#define METERING_PROFILE_TABLE(name, slots_log2)                                               \
  extern "C" {                                                                                 \
  __attribute__((visibility("default"))) std::uint64_t name[std::uint64_t{1} << (slots_log2)]; \
  }                                                                                            \
  static const std::span<const std::uint64_t> kTable(name);
#include "metering/metering_names.def"

namespace {

// Searches in the hard region of uniform random 3-SAT, at two sizes: each
// runs to its flip limit or a solution, through preprocessing, the search
// and the recording of what it finds.
constexpr host::Track kTrainingTracks[] = {{1000, 4267}, {4000, 4267}};

host::Seed training_seed(std::uint8_t salt) {
  host::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(salt ^ (29 * i));
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROFILING_MODULE.so OUT\n", argv[0]);
    return 2;
  }
  try {
    const host::ModuleHandle module(argv[1]);
    std::uint8_t salt = 0x3c;
    for (const host::Track& track : kTrainingTracks) {
      const auto challenge = host::generate_challenge(training_seed(salt++), track);
      const host::CallResult result = host::call_entry_point(module, challenge.view(), host::CallOptions{});
      if (!result.ok) throw host::HostError("the training call failed: " + result.error_message);
    }
    const std::filesystem::path out = argv[2];
    const std::filesystem::path partial = out.string() + ".partial";
    {
      std::ofstream file(partial, std::ios::trunc);
      for (std::uint64_t slot = 0; slot < kTable.size(); ++slot) {
        if (kTable[slot] != 0) file << slot << ' ' << kTable[slot] << '\n';
      }
      file.close();
      if (!file) throw host::HostError("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, out);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "train_block_profile: %s\n", error.what());
    return 1;
  }
  return 0;
}
