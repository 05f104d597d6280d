// The exported boundary: entry_point and help.
//
// entry_point takes ownership of a present hyperparameter text, turns it into
// the hyperparameter map, runs the solver, and contains every fault into the
// panic error.  Nothing unwinds out of it.  The metering build commits the
// thread's charges before each return, so when it returns all metering of the
// call is in the exported counters.
#include "brenmar/module_abi.h"

#include <optional>

#include "algorithms/satisfiability/brenmar/solve_challenge.hpp"
#include "module/src/panic_error.hpp"
#include "support/allocator.hpp"
#include "support/hyperparameters.hpp"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The host's text buffer, owned from entry until it is released: after a
// successful parse, or by unwinding when the parse or the solver faults.
class HostTextBuffer {
 public:
  explicit HostTextBuffer(const OwnedText& text) : data_(text.data), capacity_(text.capacity) {}
  HostTextBuffer(const HostTextBuffer&) = delete;
  HostTextBuffer& operator=(const HostTextBuffer&) = delete;
  ~HostTextBuffer() { release(); }

  void release() {
    support::release(data_, static_cast<size_t>(capacity_), 1);
    capacity_ = 0;
  }

 private:
  uint8_t* data_;
  uint64_t capacity_;
};

ErrorHandle run(const Challenge* challenge, SolutionCallback solution_callback, const OwnedText* hyperparameters) {
  support::Hyperparameters map;
  // Word 0 alone says whether a text is present; the other two words of an
  // absent text are not read (the record may end where its memory does).
  if (hyperparameters->capacity != OWNED_TEXT_ABSENT) {
    const OwnedText text = *hyperparameters;
    HostTextBuffer buffer(text);
    map.emplace(support::parse_hyperparameters(text.data, static_cast<size_t>(text.length)));
    buffer.release();
  }
  return algorithms::satisfiability::brenmar::solve_challenge(challenge, solution_callback, map);
}

}  // namespace

MODULE_EXPORT ErrorHandle entry_point(const Challenge* challenge, SolutionCallback solution_callback,
                                      const OwnedText* hyperparameters) {
  try {
    return run(challenge, solution_callback, hyperparameters);
  } catch (...) {
    // The fault has already reported itself; its message goes with it.
    return module::make_panic_error();
  }
}

MODULE_EXPORT void help() { algorithms::satisfiability::brenmar::help(); }
