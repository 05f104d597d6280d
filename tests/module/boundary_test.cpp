// entry_point through the host runtime loading the real metered module: the
// hyperparameter text and its buffer, fault containment, the callback's
// errors and the memory counters around the call.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"
#include "host/runtime/host_allocator.hpp"
#include "host/runtime/module_call.hpp"
#include "host/runtime/module_handle.hpp"
#include "tests/common/recording_callback.hpp"
#include "tests/common/tool_runner.hpp"

namespace {

// These tests call one loaded module, through call_entry_point or by hand through its entry_point,
// and check the returned error, the recorded solutions, the text on standard error and the
// allocation ledger. The handle is created at first use and deliberately never deleted, so the
// module stays loaded until the process ends. Its fuel and memory counters are shared by the
// tests, so a call by hand finds them as earlier calls left them unless it stores to them first.
// The ledger is shared too, and is reset before its counts are read by hand.
const host::ModuleHandle& module() {
  static const host::ModuleHandle* loaded = new host::ModuleHandle(BRENMAR_MODULE_PATH);
  return *loaded;
}

// Three variables; satisfiable, and not by all-false.
host::Formula small_formula() {
  // All-false fails the clause {1, 2}; setting variable 2 alone satisfies all three clauses.
  host::Formula formula;
  formula.num_variables = 3;
  const std::int32_t a[] = {1, 2};
  const std::int32_t b[] = {-1, 3};
  const std::int32_t c[] = {2, -3};
  formula.add_clause(a);
  formula.add_clause(b);
  formula.add_clause(c);
  return formula;
}

struct CapturedCall {
  host::CallResult result;
  std::string stderr_text;
};

CapturedCall call_capturing_stderr(const host::Formula& formula, const host::CallOptions& options) {
  // The layout must stay in scope until the call is over, because the module reads the challenge
  // through a pointer obtained from it.
  const host::ChallengeLayout layout(formula, host::Seed{});
  testing::internal::CaptureStderr();
  // The text starts empty, since the captured output can be fetched only after the call has
  // returned.
  CapturedCall call{host::call_entry_point(module(), *layout.challenge(), options), {}};
  call.stderr_text = testing::internal::GetCapturedStderr();
  return call;
}

// Applied to accepted and faulting calls alike: a call that ends in a panic has to give back its
// memory as completely as one that succeeds.
void expect_clean_ledger(const host::CallResult& result) {
  EXPECT_EQ(result.ledger_violations, 0u);
  EXPECT_EQ(result.leaked_blocks, 0u);
}

// The error message is compared whole, the report on standard error only by its number of lines,
// so its wording may change without breaking these tests.
void expect_panic_with_one_report(const CapturedCall& call) {
  EXPECT_FALSE(call.result.ok);
  EXPECT_EQ(call.result.error_message, BRENMAR_PANIC_MESSAGE);
  EXPECT_EQ(tests::count_lines(call.stderr_text), 1u) << call.stderr_text;
  expect_clean_ledger(call.result);
}

TEST(Boundary, AbsentTextRecordsAllFalseFirst) {
  const CapturedCall call = call_capturing_stderr(small_formula(), {});
  ASSERT_TRUE(call.result.ok) << call.result.error_message;
  ASSERT_GE(call.result.solutions.size(), 1u);
  EXPECT_EQ(call.result.solutions.front(), std::vector<std::uint8_t>(3, 0));
  // An absent text owns no buffer, so there is nothing for the module to release.
  EXPECT_EQ(call.result.text_buffer_releases, 0u);
  EXPECT_EQ(call.stderr_text, "");
  expect_clean_ledger(call.result);
}

// Absence is marked by the capacity alone; data and length are then not
// read.  A call that tested `data` instead would parse 7 bytes at address 1.
TEST(Boundary, AbsentMarkerIgnoresDataAndLength) {
  const host::Formula formula = small_formula();
  const host::ChallengeLayout layout(formula, host::Seed{});
  const OwnedText text{OWNED_TEXT_ABSENT, reinterpret_cast<std::uint8_t*>(1), 7};
  // Calling entry_point directly means the fuel has to be filled here, as earlier calls on the
  // shared module may have used it up.
  std::atomic_ref(*module().counters().fuel_remaining).store(host::kDefaultFuelBudget);
  host::ledger_reset_counts();
  // Address 1 was never allocated. Watching it makes an attempt to release the absent text's data
  // show up in watched_releases.
  host::watch_block(text.data);

  tests::Recordings recordings;
  testing::internal::CaptureStderr();
  const ErrorHandle error = module().entry_point()(layout.challenge(), tests::recording_callback(recordings), &text);
  const std::string reports = testing::internal::GetCapturedStderr();
  if (error != nullptr) error->ops->release(error);
  const host::LedgerSnapshot after = host::ledger_snapshot();
  host::watch_block(nullptr);

  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(reports, "");
  EXPECT_EQ(after.watched_releases, 0u);
  EXPECT_EQ(after.violations, 0u) << (after.first_violations.empty() ? "" : after.first_violations.front());
  ASSERT_FALSE(recordings.empty());
  EXPECT_EQ(recordings.front(), std::vector<std::uint8_t>(3, 0));
}

// An absent text's record may be just its word 0, right before memory that
// cannot be read: the boundary reads that word and nothing after it.
TEST(Boundary, AbsentMarkerAtTheEndOfMappedMemoryIsAllThatIsRead) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // The second page becomes unreadable, so a read that crosses the page boundary ends in a memory
  // fault instead of passing unnoticed.
  ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  // The word fills the last 8 bytes of the first page: with pages of 4096 bytes it starts at
  // offset 4088, and the record's data field would lie at 4096, already in the unreadable page.
  char* word0 = static_cast<char*>(pages) + page - sizeof(std::uint64_t);
  const std::uint64_t absent = OWNED_TEXT_ABSENT;
  std::memcpy(word0, &absent, sizeof absent);

  const host::Formula formula = small_formula();
  const host::ChallengeLayout layout(formula, host::Seed{});
  tests::Recordings recordings;
  const ErrorHandle error = module().entry_point()(layout.challenge(), tests::recording_callback(recordings),
                                                   reinterpret_cast<const OwnedText*>(word0));
  EXPECT_EQ(error, nullptr);
  ASSERT_FALSE(recordings.empty());
  EXPECT_EQ(recordings.front(), std::vector<std::uint8_t>(3, 0));
  ::munmap(pages, 2 * page);
}

TEST(Boundary, EmptyObjectIsAcceptedAndChangesNothing) {
  host::CallOptions with_text;
  with_text.hyperparameters = "{}";
  const CapturedCall absent = call_capturing_stderr(small_formula(), {});
  const CapturedCall present = call_capturing_stderr(small_formula(), with_text);
  ASSERT_TRUE(present.result.ok) << present.result.error_message;
  // Comparing the whole lists relies on the module recording the same sequence of solutions for
  // the same formula and seed.
  EXPECT_EQ(present.result.solutions, absent.result.solutions);
  EXPECT_EQ(present.result.text_buffer_releases, 1u);
  EXPECT_EQ(present.stderr_text, "");
  expect_clean_ledger(present.result);
}

struct MalformedText {
  const char* name;
  std::string text;
};

// The case's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
class MalformedHyperparameters : public testing::TestWithParam<MalformedText> {};

TEST_P(MalformedHyperparameters, GivePanicErrorWithOneReport) {
  host::CallOptions options;
  options.hyperparameters = GetParam().text;
  const CapturedCall call = call_capturing_stderr(small_formula(), options);
  expect_panic_with_one_report(call);
  EXPECT_TRUE(call.result.solutions.empty()) << "the solver ran on a rejected text";
  // A buffer of capacity 0 owns nothing and is not released.
  EXPECT_EQ(call.result.text_buffer_releases, GetParam().text.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Texts, MalformedHyperparameters,
                         testing::Values(MalformedText{"Empty", ""}, MalformedText{"WhitespaceOnly", " \t\r\n"},
                                         MalformedText{"Array", "[]"}, MalformedText{"Null", "null"},
                                         MalformedText{"String", "\"{}\""}, MalformedText{"SecondObject", "{} {}"},
                                         MalformedText{"TrailingComma", "{\"a\": 1,}"},
                                         MalformedText{"FormFeedBefore", "\f{}"}, MalformedText{"Unclosed", "{"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HugeCount {
  const char* name;
  std::uint64_t num_variables;
};

class HugeVariableCount : public testing::TestWithParam<HugeCount> {};

// The formula has no clauses, so the variable count alone has to cause the fault, and it must do
// so before the callback sees a first solution.
TEST_P(HugeVariableCount, FaultsBeforeAnythingIsRecorded) {
  host::Formula formula;
  formula.num_variables = GetParam().num_variables;
  const CapturedCall call = call_capturing_stderr(formula, {});
  expect_panic_with_one_report(call);
  EXPECT_TRUE(call.result.solutions.empty());
}

// 2^63 is one more than the largest signed 64-bit value, and all ones is the count at which adding
// 1 wraps round to 0.
INSTANTIATE_TEST_SUITE_P(Counts, HugeVariableCount,
                         testing::Values(HugeCount{"TwoToThe63", std::uint64_t{1} << 63},
                                         HugeCount{"AllOnes", ~std::uint64_t{0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Boundary, SolverFaultKeepsWhatWasRecorded) {
  host::Formula formula;
  formula.num_variables = 3;
  // Literal 4 names a variable beyond the three the formula has. The fault comes after the
  // all-false assignment has been recorded, so exactly that one solution must survive in the
  // result.
  const std::int32_t beyond[] = {4};
  formula.add_clause(beyond);
  const CapturedCall call = call_capturing_stderr(formula, {});
  expect_panic_with_one_report(call);
  ASSERT_EQ(call.result.solutions.size(), 1u);
  EXPECT_EQ(call.result.solutions.front(), std::vector<std::uint8_t>(3, 0));
}

TEST(Boundary, CallbackErrorsAreReleasedAndIgnored) {
  host::CallOptions failing;
  failing.callback_returns_errors = true;
  const CapturedCall plain = call_capturing_stderr(small_formula(), {});
  const CapturedCall call = call_capturing_stderr(small_formula(), failing);
  ASSERT_TRUE(call.result.ok) << call.result.error_message;
  EXPECT_EQ(call.result.solutions, plain.result.solutions);
  // One release per solution shows that no error was dropped; the equal solution lists show that
  // the errors did not stop or steer the solver.
  EXPECT_EQ(call.result.callback_errors_released, call.result.solutions.size());
  expect_clean_ledger(call.result);
}

// A call made by hand, so that the text's capacity can exceed its length:
// the module must release the buffer with its capacity, once.
struct RawTextCall {
  const char* name;
  std::string text;
  // Must be at least the length of the text, because the test copies the text into a buffer of
  // this many bytes.
  std::uint64_t capacity;
  bool accepted;
};

// The context is a plain int owned by the test. The record itself is not looked at, and the null
// return reports success.
ErrorHandle count_recordings(void* context, const Solution*) {
  ++*static_cast<int*>(context);
  return nullptr;
}

// Besides the size and alignment of the context only the last function slot is filled. The null
// slots include destroy, as the context is a local variable of the test that the module must not
// dispose of.
constexpr SolutionCallbackOps kCountOps = {nullptr, sizeof(int), alignof(int), nullptr, nullptr, count_recordings};

class TextBuffer : public testing::TestWithParam<RawTextCall> {};

TEST_P(TextBuffer, IsReleasedOnceWithItsCapacity) {
  const RawTextCall& param = GetParam();
  const host::ModuleCounters& counters = module().counters();
  const host::Formula formula = small_formula();
  const host::ChallengeLayout layout(formula, host::Seed{});

  auto* buffer = static_cast<std::uint8_t*>(__host_alloc(param.capacity, 1));
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer, param.text.data(), param.text.size());
  const OwnedText text{param.capacity, buffer, param.text.size()};
  std::atomic_ref(*counters.fuel_remaining).store(host::kDefaultFuelBudget);
  std::atomic_ref(*counters.curr_memory_usage).store(0);
  host::ledger_reset_counts();
  host::watch_block(buffer);
  const std::uint64_t live_before = host::ledger_snapshot().live_blocks;

  int recordings = 0;
  testing::internal::CaptureStderr();
  const ErrorHandle error =
      module().entry_point()(layout.challenge(), SolutionCallback{&recordings, &kCountOps}, &text);
  const std::string reports = testing::internal::GetCapturedStderr();
  const std::int64_t current = std::atomic_ref(*counters.curr_memory_usage).load();
  if (error != nullptr) error->ops->release(error);

  const host::LedgerSnapshot after = host::ledger_snapshot();
  EXPECT_EQ(after.watched_releases, 1u);
  EXPECT_EQ(after.violations, 0u) << (after.first_violations.empty() ? "" : after.first_violations.front());
  EXPECT_EQ(after.live_blocks, live_before - 1);
  host::watch_block(nullptr);
  if (param.accepted) {
    EXPECT_EQ(error, nullptr);
    EXPECT_GE(recordings, 1);
    // Everything the call allocated went back; the host's buffer never counted in.
    EXPECT_EQ(current, -static_cast<std::int64_t>(param.capacity));
  } else {
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(recordings, 0);
    EXPECT_EQ(tests::count_lines(reports), 1u) << reports;
  }
}

// In the spare-capacity cases the lengths are 2 and 1 against a capacity of 16, so a release that
// passed the length would be noticed. The text of the exact case is 4 bytes long, equal to its
// capacity.
INSTANTIATE_TEST_SUITE_P(Texts, TextBuffer,
                         testing::Values(RawTextCall{"AcceptedWithSpareCapacity", "{}", 16, true},
                                         RawTextCall{"AcceptedExactCapacity", " {}\n", 4, true},
                                         RawTextCall{"RejectedWithSpareCapacity", "[", 16, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
