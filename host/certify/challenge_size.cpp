#include "host/certify/challenge_size.hpp"

#include <fmt/core.h>

#include "host/model/host_error.hpp"

namespace host {
namespace {

// Saturating: a declared size near 2^64 must not wrap round to a small one.
std::uint64_t times(std::uint64_t count, std::uint64_t bytes) {
  return count > UINT64_MAX / bytes ? UINT64_MAX : count * bytes;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

constexpr std::uint64_t kBytesPerClause = 2 * (3 * sizeof(std::int32_t) + sizeof(std::uint64_t)) + 8;
constexpr std::uint64_t kBytesPerVariable = 16;

}  // namespace

std::uint64_t generated_challenge_bytes(std::uint64_t num_variables, std::uint64_t num_clauses) {
  return plus(times(num_clauses, kBytesPerClause), times(num_variables, kBytesPerVariable));
}

void check_generated_challenge_size(const SolutionData& certificate, std::uint64_t bound) {
  if (!certificate.generated_track) return;
  const std::uint64_t bytes = generated_challenge_bytes(certificate.num_variables, certificate.num_clauses);
  if (bytes > bound) {
    throw HostError(fmt::format(
        "the certificate's challenge ({} variables, {} clauses) would need about {} bytes to build, more than the "
        "bound of {} bytes; nothing was built (--memory-limit raises the bound)",
        certificate.num_variables, certificate.num_clauses, bytes, bound));
  }
}

}  // namespace host
