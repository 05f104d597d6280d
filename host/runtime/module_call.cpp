#include "host/runtime/module_call.hpp"

#include <atomic>
#include <chrono>
#include <cstring>

#include <fmt/core.h>

#include "host/runtime/host_allocator.hpp"

namespace host {

TextAllocationRefused::TextAllocationRefused(std::size_t size)
    : HostError(fmt::format("the host's request for {} bytes for the hyperparameter text was refused", size)),
      size_(size) {}

namespace {

struct RecorderContext {
  std::vector<std::vector<std::uint8_t>>* solutions;
  const std::function<void(std::span<const std::uint8_t>)>* sink;  // an empty one: into `solutions`
  bool return_errors;
  std::atomic<std::uint64_t> errors_released{0};
};

// The error objects the host's callback hands back when asked to fail.
struct CallbackError {
  // Must stay the first member: the module holds only this header's address, which
  // release_callback_error casts back to the whole object.
  ErrorObject header;
  // Release writes through this pointer, so the error object must be gone before call_entry_point
  // returns.
  RecorderContext* owner;
};

void release_callback_error(ErrorObject* object) {
  auto* error = reinterpret_cast<CallbackError*>(object);
  error->owner->errors_released.fetch_add(1, std::memory_order_relaxed);
  delete error;
}

size_t callback_error_message(const ErrorObject*, const char** text) {
  static constexpr char kMessage[] = "the host refused the solution";
  *text = kMessage;
  // Less the terminating NUL, which the interface does not count.
  return sizeof kMessage - 1;
}

constexpr ErrorOps kCallbackErrorOps = {release_callback_error, callback_error_message};

ErrorHandle record(void* context, const Solution* solution) {
  auto* recorder = static_cast<RecorderContext*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(solution->variables.data);
  if (*recorder->sink) {
    (*recorder->sink)(std::span<const std::uint8_t>(bytes, solution->variables.length));
  } else {
    recorder->solutions->emplace_back(bytes, bytes + solution->variables.length);
  }
  if (!recorder->return_errors) return nullptr;
  // Ownership passes out with the handle; the solution has been recorded even so.
  return &(new CallbackError{{&kCallbackErrorOps}, recorder})->header;
}

constexpr SolutionCallbackOps kRecorderOps = {
    nullptr, sizeof(RecorderContext), alignof(RecorderContext), nullptr, nullptr, record,
};

template <class T>
std::atomic_ref<T> counter(T* address) {
  return std::atomic_ref<T>(*address);
}

}  // namespace

const char* limit_scope_name(LimitScope scope) { return scope == LimitScope::run ? "run" : "call"; }

CallResult call_entry_point(const ModuleHandle& module, const Challenge& challenge, const CallOptions& options) {
  CallResult result;
  RecorderContext recorder{&result.solutions, &options.on_recording, options.callback_returns_errors};
  const SolutionCallback callback{&recorder, &kRecorderOps};

  OwnedText text{OWNED_TEXT_ABSENT, nullptr, 0};
  if (options.hyperparameters) {
    const std::string& source = *options.hyperparameters;
    text.capacity = source.size();
    text.length = source.size();
    // An empty text is still present: capacity 0 and the non-null address 1, with no block to
    // release.
    text.data = reinterpret_cast<std::uint8_t*>(alignof(std::uint8_t));
    if (!source.empty()) {
      text.data = static_cast<std::uint8_t*>(__host_alloc(source.size(), 1));
      if (text.data == nullptr) throw TextAllocationRefused(source.size());
      std::memcpy(text.data, source.data(), source.size());
    }
  }

  const ModuleCounters& counters = module.counters();
  counter(counters.fuel_remaining).store(options.fuel_budget, std::memory_order_relaxed);
  counter(counters.curr_memory_usage).store(0, std::memory_order_relaxed);
  counter(counters.total_memory_usage).store(0, std::memory_order_relaxed);
  counter(counters.max_memory_usage).store(0, std::memory_order_relaxed);
  // Blocks live now are the host's (the text buffer among them); the call
  // must end with exactly those released that the module was given.
  ledger_reset_counts();
  // An empty text's address is no allocated block, so nothing is watched for it.
  watch_block(text.capacity != OWNED_TEXT_ABSENT && text.capacity != 0 ? text.data : nullptr);
  const LedgerSnapshot before = ledger_snapshot();

  const auto start = std::chrono::steady_clock::now();
  ErrorHandle error = module.entry_point()(&challenge, callback, &text);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  result.fuel_budget = options.fuel_budget;
  // Read before the error is touched, since its message and release may run module code.
  result.fuel_remaining = counter(counters.fuel_remaining).load(std::memory_order_relaxed);
  result.runtime_signature = counter(counters.runtime_signature).load(std::memory_order_relaxed);
  result.curr_memory_usage = counter(counters.curr_memory_usage).load(std::memory_order_relaxed);
  result.total_memory_usage = counter(counters.total_memory_usage).load(std::memory_order_relaxed);
  result.max_memory_usage = counter(counters.max_memory_usage).load(std::memory_order_relaxed);

  result.ok = error == nullptr;
  if (error != nullptr) {
    const char* message = nullptr;
    const size_t length = error->ops->message(error, &message);
    // Copied by length, as the view has no terminator, and before release, which may free the
    // bytes.
    result.error_message.assign(message, length);
    error->ops->release(error);
  }

  const LedgerSnapshot after = ledger_snapshot();
  result.ledger_violations = after.violations;
  const std::uint64_t given = text.capacity != OWNED_TEXT_ABSENT && text.capacity != 0 ? 1 : 0;
  result.text_buffer_releases = after.watched_releases;
  // Live now should be what was live before, less the text buffer handed over.
  const std::uint64_t expected_live = before.live_blocks - given;
  // With 5 blocks live before, the text buffer among them, 4 are expected: 6 after means 2 leaked.
  // The comparison keeps the unsigned difference from wrapping when fewer remain.
  result.leaked_blocks = after.live_blocks > expected_live ? after.live_blocks - expected_live : 0;
  watch_block(nullptr);
  // Read after the release above, so a callback error that the module returned is counted too.
  result.callback_errors_released = recorder.errors_released.load();
  return result;
}

}  // namespace host
