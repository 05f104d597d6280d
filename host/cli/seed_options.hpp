// The two ways to give a seed on the command line: --seed HEX and
// --seed-number N.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host/model/formula.hpp"

namespace cli {

// --seed HEX: 64 hex digits, byte 0 first; checked when parsed.
CLI::Option* add_seed_option(CLI::App& command, std::string& hex);

// --seed-number N, the other way to give the seed of `seed_option`: N in
// decimal, stored into bytes 0-7 little-endian, bytes 8-31 zero.
CLI::Option* add_seed_number_option(CLI::App& command, std::uint64_t& number, CLI::Option* seed_option);

// The seed of --seed HEX or --seed-number N, whichever was given.
std::optional<host::Seed> given_seed(const CLI::Option* seed_option, const std::string& hex,
                                     const CLI::Option* number_option, std::uint64_t number);

// The seed whose bytes 0-7 hold `number` little-endian, the rest zero.
host::Seed seed_of_number(std::uint64_t number);

// The seed of a --seed value already checked by its option.
host::Seed seed_from_option(const std::string& hex);

}  // namespace cli
