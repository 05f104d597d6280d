#include "host/batch/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace host {

std::uint64_t likely_run_bytes(std::uint64_t num_variables, std::uint64_t num_clauses, std::uint64_t cap) {
  const unsigned __int128 need =
      static_cast<unsigned __int128>(num_variables) * 64 + static_cast<unsigned __int128>(num_clauses) * 192;
  return need < cap ? static_cast<std::uint64_t>(need) : cap;
}

std::optional<std::string> memory_warning(std::uint64_t jobs, std::uint64_t likely_bytes, std::uint64_t cap,
                                          std::uint64_t machine_bytes) {
  if (static_cast<unsigned __int128>(jobs) * likely_bytes <= machine_bytes) return std::nullopt;
  return fmt::format(
      "sat-host: warning: {} job(s) at once, each likely to hold up to {} bytes (the cap is {}), could need more "
      "than this machine's {} bytes of memory; runs may then be killed by the kernel (lower --jobs or "
      "--memory-limit)",
      jobs, likely_bytes, cap, machine_bytes);
}

std::optional<std::uint64_t> machine_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which the unsigned casts below would turn into a huge size.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace host
