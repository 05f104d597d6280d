// Fuzzes entry_point with small random challenges and hyperparameter texts,
// and checks the call contract on every input rather than only surviving it:
//  - the first recording is the all-false assignment of num_variables bytes;
//  - a second recording satisfies every clause, and nothing follows it;
//  - a failed call returns exactly the panic error, and a call with nothing
//    wrong in it (literals in range, a well-formed text, no refused request)
//    does not fail;
//  - the challenge's memory is unchanged, and after the call the allocator
//    ledger has no violation and no block left live.
// The host refuses requests beyond a small memory limit and unwinds, so a
// huge num_variables is refused and contained instead of allocated.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "fuzz/fuzz_contract.hpp"
#include "host/model/formula.hpp"
#include "host/runtime/host_allocator.hpp"
#include "tests/common/recording_callback.hpp"

extern "C" ErrorHandle entry_point(const Challenge* challenge, SolutionCallback solution_callback,
                                   const OwnedText* hyperparameters);

namespace {

constexpr std::uint64_t kMemoryLimit = std::uint64_t{1} << 20;

// Texts the module must accept.
constexpr const char* kWellFormedTexts[] = {
    "{}",
    " \t\r\n{ } \n",
    R"({"a": 1, "a": [true, false, null]})",
    R"({"x": {"y": [1.5e3, -0, -7, "\u00e9\ud83d\ude00"]}})",
};

// Variable counts at the edges: none, the 32-bit boundaries, more than memory
// can hold, and the first values the module must refuse outright.
constexpr std::uint64_t kEdgeVariableCounts[] = {
    0,
    1,
    std::uint64_t{1} << 31,
    (std::uint64_t{1} << 32) + 3,
    1'000'000'000'000,
    (std::uint64_t{1} << 63) - 1,
    std::uint64_t{1} << 63,
    std::numeric_limits<std::uint64_t>::max(),
};

using tests::Recordings;

using fuzz::require;
using fuzz::violated;

struct Input {
  host::Formula formula;
  host::Seed seed{};
  bool literals_in_range = true;
  std::optional<std::string> text;
  bool text_well_formed = true;
};

std::int32_t draw_literal(FuzzedDataProvider& provider, std::uint64_t n, bool& in_range) {
  const auto kind = provider.ConsumeIntegralInRange<int>(0, 15);
  const std::uint64_t largest = n < 0x7fffffff ? n : 0x7fffffff;
  if (kind <= 10 && largest != 0) {
    const auto variable = static_cast<std::int32_t>(provider.ConsumeIntegralInRange<std::uint64_t>(1, largest));
    return provider.ConsumeBool() ? variable : -variable;
  }
  std::int32_t literal = 0;
  switch (kind) {
    case 11:
      literal = static_cast<std::int32_t>(static_cast<std::uint32_t>(n + 1));
      break;
    case 12:
      literal = std::numeric_limits<std::int32_t>::min();
      break;
    case 13:
      literal = std::numeric_limits<std::int32_t>::max();
      break;
    case 14:
      literal = -static_cast<std::int32_t>(static_cast<std::uint32_t>(n + 1));
      break;
    default:
      literal = provider.ConsumeIntegral<std::int32_t>();
      break;
  }
  const std::uint64_t magnitude = literal < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{literal})
                                              : static_cast<std::uint64_t>(literal);
  if (literal == 0 || magnitude > n) in_range = false;
  return literal;
}

Input decode(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  Input input;
  const auto seed = provider.ConsumeBytes<std::uint8_t>(input.seed.size());
  std::copy(seed.begin(), seed.end(), input.seed.begin());
  std::uint64_t n = 0;
  if (provider.ConsumeIntegralInRange<int>(0, 7) == 0) {
    n = provider.PickValueInArray(kEdgeVariableCounts);
  } else {
    n = provider.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  }
  input.formula.num_variables = n;
  const auto clauses = provider.ConsumeIntegralInRange<int>(0, 24);
  std::vector<std::int32_t> clause;
  for (int c = 0; c < clauses; ++c) {
    clause.clear();
    const auto length = provider.ConsumeIntegralInRange<int>(0, 5);
    for (int k = 0; k < length; ++k) clause.push_back(draw_literal(provider, n, input.literals_in_range));
    input.formula.add_clause(clause);
  }
  switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;
    case 1:
      input.text = provider.PickValueInArray(kWellFormedTexts);
      break;
    default:
      input.text = provider.ConsumeRandomLengthString(256);
      input.text_well_formed = false;  // unknown: no verdict is required of the module
      break;
  }
  return input;
}

// Every byte the module could reach through the challenge record.
std::vector<std::uint8_t> challenge_bytes(const Challenge& challenge) {
  std::vector<std::uint8_t> bytes(sizeof challenge);
  std::memcpy(bytes.data(), &challenge, sizeof challenge);
  const auto* clauses = static_cast<const OwnedList*>(challenge.clauses.data);
  for (std::uint64_t i = 0; i < challenge.clauses.length; ++i) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(&clauses[i]);
    bytes.insert(bytes.end(), record, record + sizeof(OwnedList));
    const auto* literals = static_cast<const std::uint8_t*>(clauses[i].data);
    bytes.insert(bytes.end(), literals, literals + clauses[i].length * sizeof(std::int32_t));
  }
  return bytes;
}

bool all_false(const std::vector<std::uint8_t>& variables) {
  for (const std::uint8_t value : variables) {
    if (value != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::set_memory_limit(kMemoryLimit);
  host::set_alloc_failure_mode(host::AllocFailureMode::unwind);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int initialised = LLVMFuzzerInitialize(nullptr, nullptr);  // the replay main does not call it
  (void)initialised;
  const Input input = decode(data, size);
  const host::ChallengeLayout layout(input.formula, input.seed);
  const std::vector<std::uint8_t> before = challenge_bytes(*layout.challenge());

  OwnedText text{OWNED_TEXT_ABSENT, nullptr, 0};
  if (input.text) {
    text = OwnedText{input.text->size(), reinterpret_cast<std::uint8_t*>(1), input.text->size()};
    if (!input.text->empty()) {
      text.data = static_cast<std::uint8_t*>(__host_alloc(input.text->size(), 1));
      require(text.data != nullptr, "the host can allocate the text");
      std::memcpy(text.data, input.text->data(), input.text->size());
    }
  }
  const bool buffer_given = input.text && !input.text->empty();
  host::ledger_reset_counts();
  host::watch_block(buffer_given ? text.data : nullptr);
  const host::LedgerSnapshot ledger_before = host::ledger_snapshot();

  Recordings recordings;
  ErrorHandle error = entry_point(layout.challenge(), tests::recording_callback(recordings), &text);

  const std::uint64_t n = input.formula.num_variables;
  if (error != nullptr) {
    const char* message = nullptr;
    const std::size_t length = error->ops->message(error, &message);
    require(std::string(message, length) == BRENMAR_PANIC_MESSAGE, "a failed call returns the panic error");
    error->ops->release(error);
  }
  const host::LedgerSnapshot ledger_after = host::ledger_snapshot();
  host::watch_block(nullptr);

  require(challenge_bytes(*layout.challenge()) == before, "the challenge is never written");
  require(ledger_after.violations == 0, "every release and reallocation matches a live block");
  require(ledger_after.live_blocks == ledger_before.live_blocks - (buffer_given ? 1 : 0),
          "the call leaves no block live and releases the text it was given");
  require(ledger_after.watched_releases == (buffer_given ? 1u : 0u), "the text buffer is released exactly once");

  const bool nothing_wrong =
      n < (std::uint64_t{1} << 63) && input.literals_in_range && input.text_well_formed && ledger_after.refusals == 0;
  if (nothing_wrong) require(error == nullptr, "a call with nothing wrong in it succeeds");
  if (n >= (std::uint64_t{1} << 63))
    require(error != nullptr && recordings.empty(), "a huge num_variables faults first");
  require(recordings.size() <= 2, "at most two recordings");
  if (error != nullptr) require(recordings.size() <= 1, "nothing fails after the second recording");
  if (error == nullptr) require(!recordings.empty(), "a successful call records the all-false solution");
  if (!recordings.empty()) {
    require(recordings[0].size() == n && all_false(recordings[0]), "the first recording is all false");
  }
  if (recordings.size() == 2) {
    require(recordings[1].size() == n, "a solution has one byte per variable");
    for (const std::uint8_t value : recordings[1]) require(value <= 1, "a solution holds only 0 and 1");
    require(host::satisfies(input.formula, recordings[1]), "the second recording satisfies every clause");
  }
  return 0;
}
