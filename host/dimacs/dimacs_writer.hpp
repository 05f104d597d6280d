// Writes a Challenge as a DIMACS CNF text:
//
//   c seed <64 lowercase hex digits, byte 0 first>
//   c track num_variables=N,clauses_to_variables_permille=P   (when given)
//   p cnf N M
//   1 -2 3 0
//   ...
//
// one clause per line, literals in their stored order, so that reading the
// file back gives the same Challenge.  The text goes out through one fixed
// buffer with hand-formatted integers: a generated instance of a million
// variables is some 100 MB of text and must not cost a stream operation per
// literal, nor be held whole.  DimacsWriter takes the clauses one at a time,
// so a generator can hand them over as it draws them.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brenmar/module_abi.h"
#include "host/model/formula.hpp"

namespace host {

class DimacsWriter {
 public:
  // Receives each filled stretch of text, in order.
  using Flush = std::function<void(std::string_view)>;

  explicit DimacsWriter(Flush flush);
  // Writes into `file`; a WriteError names `file_name` when writing fails.
  DimacsWriter(std::FILE* file, std::string_view file_name);

  // The comment lines and the problem line; once, before the clauses.
  void header(const Seed& seed, std::optional<std::string_view> track_text, std::uint64_t num_variables,
              std::uint64_t num_clauses);

  void clause(std::span<const std::int32_t> literals) {
    for (const std::int32_t literal : literals) {
      ensure(kItemRoom);
      used_ = static_cast<std::size_t>(std::to_chars(buffer_.get() + used_, buffer_.get() + kBufferSize, literal).ptr -
                                       buffer_.get());
      buffer_[used_++] = ' ';
    }
    ensure(2);
    buffer_[used_++] = '0';
    buffer_[used_++] = '\n';
  }

  // Hands over what is buffered (and flushes the file, for a file writer).
  void finish();

 private:
  // Room for the longest item appended between two checks: a literal and its
  // separator ("-2147483648 "), or a 64-bit count.
  static constexpr std::size_t kItemRoom = 24;
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  void ensure(std::size_t room) {
    if (kBufferSize - used_ < room) drain();
  }
  void append(std::string_view text);
  void append_count(std::uint64_t value);
  void drain();

  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  Flush flush_;
  std::FILE* file_ = nullptr;
  std::string file_name_;
};

// The text, whole, in a string.
std::string dimacs_text(const Challenge& challenge, std::optional<std::string_view> track_text);

// Writes the text to `file`; a WriteError names `file_name` when writing fails.
void write_dimacs(std::FILE* file, std::string_view file_name, const Challenge& challenge,
                  std::optional<std::string_view> track_text);

}  // namespace host
