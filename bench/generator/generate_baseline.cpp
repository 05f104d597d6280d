// The least a generator run must do: derive the instance seed, draw all 3m
// variables, then the signs, and format each clause as a DIMACS line, written
// through one buffer.  The same numbers as `sat-host generate` (its output is
// byte-identical), with nothing else: no option parsing, no checks beyond the
// usage line, no shared allocator.  compare_generate.sh sets the tool's run
// against this one.
//
//   generate_baseline NUM_VARIABLES PERMILLE SEED_HEX OUTPUT
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "random_streams/chacha12_stream.hpp"
#include "random_streams/draw_sign.hpp"
#include "random_streams/range_sampler.hpp"
#include "random_streams/xoshiro256_stream.hpp"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strlen(argv[3]) != 64) {
    std::fprintf(stderr, "usage: generate_baseline NUM_VARIABLES PERMILLE SEED_HEX OUTPUT\n");
    return 2;
  }
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t p = std::strtoull(argv[2], nullptr, 10);
  std::uint8_t seed[32];
  for (int i = 0; i < 32; ++i)
    seed[i] = static_cast<std::uint8_t>(hex_digit(argv[3][2 * i]) * 16 + hex_digit(argv[3][2 * i + 1]));

  auto seed_stream = random_streams::ChaCha12Stream::from_bytes(std::span<const std::uint8_t, 32>(seed));
  std::uint8_t derived[32];
  for (auto& byte : derived) byte = static_cast<std::uint8_t>(seed_stream.next32());
  auto stream = random_streams::Xoshiro256Stream::from_bytes(derived);
  const auto sampler = *random_streams::RangeSampler::create(1, static_cast<std::int32_t>(n + 1));
  const auto m = static_cast<std::uint64_t>(static_cast<double>(n) * static_cast<double>(p) / 1000.0);

  std::int32_t* variables = static_cast<std::int32_t*>(std::malloc(3 * m * sizeof(std::int32_t) + 1));
  for (std::uint64_t i = 0; i < 3 * m; ++i) variables[i] = sampler.draw(stream);

  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  std::vector<char> buffer(std::size_t{1} << 20);
  char* const begin = buffer.data();
  char* const end = begin + buffer.size();
  char* at = begin;
  std::string head = "c seed " + std::string(argv[3]) + "\nc track num_variables=" + argv[1] +
                     ",clauses_to_variables_permille=" + argv[2] + "\np cnf " + argv[1] + " " + std::to_string(m) +
                     "\n";
  std::fwrite(head.data(), 1, head.size(), out);
  for (std::uint64_t i = 0; i < 3 * m; i += 3) {
    if (end - at < 48) {
      std::fwrite(begin, 1, static_cast<std::size_t>(at - begin), out);
      at = begin;
    }
    for (int j = 0; j < 3; ++j) {
      at = std::to_chars(at, end, variables[i + j] * random_streams::draw_sign(stream)).ptr;
      *at++ = ' ';
    }
    *at++ = '0';
    *at++ = '\n';
  }
  std::fwrite(begin, 1, static_cast<std::size_t>(at - begin), out);
  std::free(variables);
  return std::fclose(out) == 0 ? 0 : 1;
}
