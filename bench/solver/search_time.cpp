// The time per flip of the search alone, for one or two built modules on the
// same challenges, the modules' calls interleaved so that both meet the same
// machine.
//
//   search_time [--baseline OTHER.so] [--rounds R] MODULE.so CNF...
//
// Each round calls every module once on each file (the order of the modules
// alternating from round to round).  The search's time is the calling
// thread's CPU time from the last zeroed allocation of the call (the
// unsatisfied set's slots, the last structure made before the search) to the
// call's return: preemption by other processes does not count, and what the
// search leaves out (simplification, the occurrence index) does not either.
// The files must be challenges the search does not solve, so that every call
// makes 35 flips per variable.  Printed per file: the median over the rounds
// for each module and, with a baseline, the module's median ÷ the baseline's.
// The modules get the C library's allocator; pin the process to one core
// (taskset -c) for figures worth comparing.
#include <dlfcn.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/dimacs/dimacs_reader.hpp"
#include "host/model/formula.hpp"
#include "metering/export_names.hpp"

namespace {

std::uint64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// When the current call last asked for zeroed memory.
std::uint64_t last_zeroed_at = 0;

void* raw(size_t size, size_t align) {
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, align, size) == 0 ? block : nullptr;
}

}  // namespace

extern "C" void* __host_alloc(size_t size, size_t align) { return raw(size, align); }

extern "C" void* __host_alloc_zeroed(size_t size, size_t align) {
  void* block = raw(size, align);
  if (block != nullptr) std::memset(block, 0, size);
  last_zeroed_at = thread_cpu_ns();
  return block;
}

extern "C" void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  if (align <= alignof(std::max_align_t)) return std::realloc(ptr, new_size);
  void* block = raw(new_size, align);
  if (block != nullptr) std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  return block;
}

extern "C" void __host_dealloc(void* ptr, size_t /*size*/, size_t /*align*/) { std::free(ptr); }

extern "C" void __host_alloc_error(size_t size, size_t align) {
  std::fprintf(stderr, "search_time: an allocation of %zu bytes (alignment %zu) failed\n", size, align);
  std::exit(1);
}

namespace {

class Module {
 public:
  explicit Module(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
    entry_point_ = reinterpret_cast<EntryPointFn>(dlsym(handle_, metering::listed_export("entry_point")));
    fuel_remaining_ = static_cast<std::int64_t*>(dlsym(handle_, metering::listed_export("__fuel_remaining")));
    if (entry_point_ == nullptr || fuel_remaining_ == nullptr) {
      throw std::runtime_error(path + " does not export entry_point and __fuel_remaining");
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { dlclose(handle_); }

  const std::string& path() const { return path_; }

  // Nanoseconds of the search in one call; throws when the call fails or
  // records more than the opening all-false assignment.
  double search_ns(const Challenge& challenge, const std::string& file) const {
    int recorded = 0;
    const OwnedText absent{OWNED_TEXT_ABSENT, nullptr, 0};
    *fuel_remaining_ = std::int64_t{1} << 62;  // a metered module must not run out
    last_zeroed_at = 0;
    const ErrorHandle error = entry_point_(&challenge, SolutionCallback{&recorded, &kCountingOps}, &absent);
    const std::uint64_t end = thread_cpu_ns();
    if (error != nullptr) throw std::runtime_error(path_ + " failed on " + file);
    if (recorded != 1) throw std::runtime_error(path_ + " solved " + file + ": it measures no whole search");
    if (last_zeroed_at == 0) throw std::runtime_error(path_ + " made no zeroed allocation on " + file);
    return static_cast<double>(end - last_zeroed_at);
  }

 private:
  static ErrorHandle count_solution(void* context, const Solution* /*solution*/) {
    ++*static_cast<int*>(context);
    return nullptr;
  }
  static constexpr SolutionCallbackOps kCountingOps = {nullptr, sizeof(int), alignof(int),
                                                       nullptr, nullptr,     count_solution};

  std::string path_;
  void* handle_ = nullptr;
  EntryPointFn entry_point_ = nullptr;
  std::int64_t* fuel_remaining_ = nullptr;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The search's time per flip for one module, or two interleaved"};
  std::string module_path;
  std::string baseline_path;
  unsigned rounds = 7;
  std::vector<std::string> files;
  app.add_option("module", module_path, "The module to time")->required();
  app.add_option("files", files, "DIMACS CNF files of challenges the search does not solve")->required();
  app.add_option("--baseline", baseline_path, "A second module, timed between the first one's calls");
  app.add_option("--rounds", rounds, "Calls of each module on each file")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back(std::make_unique<Module>(module_path));
    if (!baseline_path.empty()) modules.push_back(std::make_unique<Module>(baseline_path));
    for (const std::string& file : files) {
      const host::DimacsInstance instance = host::read_dimacs_file(file);
      const host::ChallengeLayout layout(instance.formula, instance.seed.value_or(host::Seed{}));
      const double flips = 35.0 * static_cast<double>(instance.formula.num_variables);
      std::vector<std::vector<double>> ns_per_flip(modules.size());
      for (unsigned round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < modules.size(); ++k) {
          const std::size_t which = round % 2 == 0 ? k : modules.size() - 1 - k;
          ns_per_flip[which].push_back(modules[which]->search_ns(*layout.challenge(), file) / flips);
        }
      }
      std::printf("%s: n = %llu, %u rounds", file.c_str(),
                  static_cast<unsigned long long>(instance.formula.num_variables), rounds);
      for (std::size_t k = 0; k < modules.size(); ++k) {
        std::printf(", %s %.1f ns/flip", k == 0 ? "module" : "baseline", median(ns_per_flip[k]));
      }
      if (modules.size() == 2) std::printf(", ratio %.3f", median(ns_per_flip[0]) / median(ns_per_flip[1]));
      std::printf("\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "search_time: %s\n", error.what());
    return 1;
  }
  return 0;
}
