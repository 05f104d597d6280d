/*
 * Formats a fault's message on the stack, prints it, then throws, so the report survives a handler
 * that drops the exception.
 */
#include "support/fault.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace support {

Fault::Fault(const char* file, int line, const char* message) : message_{}, file_(file), line_(line) {
  // Passing the text through "%s" keeps its percent signs literal.
  std::snprintf(message_, sizeof message_, "%s", message);
}

void raise_fault(const char* file, int line, const char* format, ...) {
  char message[Fault::kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "brenmar: fault at %s:%d: %s\n", file, line, message);
  throw Fault(file, line, message);
}

}  // namespace support
