// Faults: the module's unrecoverable failures.  A fault writes one report
// (message and place) to standard error at the moment it is raised, then
// unwinds as a C++ exception to the exported boundary, which contains it.
// Destructors on the way release everything the abandoned work held.
#pragma once

#include <cstddef>

namespace support {

class Fault {
 public:
  static constexpr std::size_t kMessageCapacity = 256;

  Fault(const char* file, int line, const char* message);

  const char* message() const { return message_; }
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  // Inline storage: raising a fault needs no allocation of its own, so an
  // exhausted allocator can still report.
  char message_[kMessageCapacity];
  const char* file_;
  int line_;
};

[[noreturn]] void raise_fault(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace support

// Raises a fault at the calling place, with a printf-style message.
#define RAISE_FAULT(...) ::support::raise_fault(__FILE__, __LINE__, __VA_ARGS__)
