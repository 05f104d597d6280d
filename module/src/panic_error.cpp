#include "module/src/panic_error.hpp"

#include <cstring>

#include "support/allocator.hpp"

namespace module {
namespace {

// The object carries no cause and no captured trace: just its table and the
// fixed message.
struct PanicError {
  ErrorObject header;
};

void release_panic_error(ErrorObject* object) { support::release(object, sizeof(PanicError), alignof(PanicError)); }

size_t panic_error_message(const ErrorObject*, const char** text) {
  *text = BRENMAR_PANIC_MESSAGE;
  return sizeof(BRENMAR_PANIC_MESSAGE) - 1;
}

constexpr ErrorOps kPanicErrorOps = {release_panic_error, panic_error_message};

}  // namespace

ErrorHandle make_panic_error() {
  auto* error = static_cast<PanicError*>(support::allocate(sizeof(PanicError), alignof(PanicError)));
  error->header.ops = &kPanicErrorOps;
  return &error->header;
}

}  // namespace module
