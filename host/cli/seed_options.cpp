#include "host/cli/seed_options.hpp"

#include "host/cli/integer_option.hpp"
#include "host/model/seed_hex.hpp"

namespace cli {

CLI::Option* add_seed_option(CLI::App& command, std::string& hex) {
  const CLI::Validator seed_hex(
      [](std::string& text) {
        return host::parse_seed_hex(text) ? std::string()
                                          : std::string("expected 64 hex digits (32 bytes, byte 0 first)");
      },
      "");
  return command
      .add_option("--seed", hex,
                  "The challenge seed: 64 hex digits, byte 0 first.  The generator reads all 32 bytes; the solver "
                  "reads only bytes 0-7 (as a little-endian number), so seeds that differ only in bytes 8-31 give "
                  "the same solver run on the same clauses")
      ->check(seed_hex)
      ->type_name("HEX");
}

CLI::Option* add_seed_number_option(CLI::App& command, std::uint64_t& number, CLI::Option* seed_option) {
  return add_integer_option<std::uint64_t>(
             command, "--seed-number", number,
             "The seed as a decimal number N: bytes 0-7 hold N little-endian (what the solver reads), bytes 8-31 "
             "are zero")
      ->type_name("N")
      ->excludes(seed_option);
}

std::optional<host::Seed> given_seed(const CLI::Option* seed_option, const std::string& hex,
                                     const CLI::Option* number_option, std::uint64_t number) {
  if (seed_option->count() > 0) return seed_from_option(hex);
  if (number_option->count() > 0) return seed_of_number(number);
  return std::nullopt;
}

host::Seed seed_of_number(std::uint64_t number) {
  host::Seed seed{};
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return seed;
}

host::Seed seed_from_option(const std::string& hex) { return host::parse_seed_hex(hex).value(); }

}  // namespace cli
