#include "overhead_workloads.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "challenges/satisfiability/generate_instance.hpp"

namespace metering_bench {
namespace {

ErrorHandle keep_nothing(void*, const Solution*) { return nullptr; }
constexpr SolutionCallbackOps kKeepNothing = {nullptr, 0, 1, nullptr, nullptr, keep_nothing};

constexpr std::int64_t kBudget = std::int64_t{1} << 62;

}  // namespace

challenges::satisfiability::GeneratedChallenge search_challenge(std::uint64_t num_variables) {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA5 ^ (13 * i));
  return challenges::satisfiability::generate_instance(
      seed, challenges::satisfiability::Track{num_variables, kSearchPermille});
}

std::string hyperparameter_text(std::size_t bytes) {
  std::string text = "{";
  // The size is tested only before a member is added, so the text can pass bytes by the rest of
  // the last member and the closing brace.
  for (std::size_t member = 0; text.size() < bytes; ++member) {
    if (member != 0) text += ",\n  ";
    // Keys in byte order, so the map only ever appends: the figure is the
    // reader's, not that of reordering members.
    char key[32];
    // Zero padding to eight digits makes byte order agree with numeric order. The doubled
    // backslash leaves a JSON escape in the key for the reader to decode.
    std::snprintf(key, sizeof key, "\"key_%08zu\\u00e9\": ", member);
    text += key;
    switch (member % 4) {
      case 0:
        text += "[1, -2, 3.25e2, true, false, null, \"a\\tb\"]";
        break;
      case 1:
        // The long number is 2^64 - 1, the largest unsigned 64-bit value.
        text += "{\"inner\": [[], {}, [0.5, 18446744073709551615]], \"flag\": false}";
        break;
      case 2:
        text += "\"a longer string value with \\\"quotes\\\" and \\\\ slashes\"";
        break;
      default:
        text += std::to_string(member * 7919);
        break;
    }
  }
  text += "}";
  return text;
}

std::int64_t call_once(const host::ModuleHandle& module, const Challenge& challenge, const std::string* text) {
  // A null pointer and an empty string both go over as an absent text.
  OwnedText owned{OWNED_TEXT_ABSENT, nullptr, 0};
  if (text != nullptr && !text->empty()) {
    owned.capacity = text->size();
    owned.length = text->size();
    owned.data = static_cast<std::uint8_t*>(__host_alloc(text->size(), 1));
    if (owned.data == nullptr) throw std::runtime_error("cannot allocate the hyperparameter text");
    std::memcpy(owned.data, text->data(), text->size());
  }
  *module.counters().fuel_remaining = kBudget;
  ErrorHandle error = module.entry_point()(&challenge, SolutionCallback{nullptr, &kKeepNothing}, &owned);
  // Read before the error is released, so nothing the release does can alter the figure.
  const std::int64_t used = kBudget - *module.counters().fuel_remaining;
  if (error != nullptr) {
    // The error goes back through its own table before the throw, since no one else holds the
    // handle.
    error->ops->release(error);
    throw std::runtime_error("the module returned an error");
  }
  return used;
}

}  // namespace metering_bench
