#include "host/dimacs/dimacs_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/model/host_error.hpp"
#include "host/model/seed_hex.hpp"
#include "host/model/write_error.hpp"

namespace host {
namespace {

[[noreturn]] void fail_writing(std::string_view file_name) {
  throw WriteError(std::string("cannot write ").append(file_name).append(": ").append(std::strerror(errno)));
}

void write_challenge(DimacsWriter& writer, const Challenge& challenge, std::optional<std::string_view> track_text) {
  Seed seed;
  std::memcpy(seed.data(), challenge.seed, seed.size());
  writer.header(seed, track_text, challenge.num_variables, challenge.clauses.length);
  // The list's data is an array of OwnedList, one for each clause, whose own data is an array of
  // 32-bit literals.
  const auto* clauses = static_cast<const OwnedList*>(challenge.clauses.data);
  for (std::uint64_t i = 0; i < challenge.clauses.length; ++i) {
    writer.clause(std::span<const std::int32_t>(static_cast<const std::int32_t*>(clauses[i].data), clauses[i].length));
  }
  writer.finish();
}

}  // namespace

DimacsWriter::DimacsWriter(Flush flush) : buffer_(new char[kBufferSize]), flush_(std::move(flush)) {}

DimacsWriter::DimacsWriter(std::FILE* file, std::string_view file_name)
    : buffer_(new char[kBufferSize]), file_(file), file_name_(file_name) {}

void DimacsWriter::header(const Seed& seed, std::optional<std::string_view> track_text, std::uint64_t num_variables,
                          std::uint64_t num_clauses) {
  append("c seed ");
  append(format_seed_hex(seed));
  append("\n");
  if (track_text) {
    append("c track ");
    append(*track_text);
    append("\n");
  }
  append("p cnf ");
  append_count(num_variables);
  append(" ");
  append_count(num_clauses);
  append("\n");
}

void DimacsWriter::append(std::string_view text) {
  while (!text.empty()) {
    // Drains just when the buffer is full, so a text longer than the space left goes out in
    // several pieces.
    ensure(1);
    const std::size_t count = std::min(text.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, text.data(), count);
    used_ += count;
    text.remove_prefix(count);
  }
}

void DimacsWriter::append_count(std::uint64_t value) {
  // Reserving the room first is what lets the result of to_chars go unchecked.
  ensure(kItemRoom);
  used_ = static_cast<std::size_t>(std::to_chars(buffer_.get() + used_, buffer_.get() + kBufferSize, value).ptr -
                                   buffer_.get());
}

void DimacsWriter::drain() {
  // An empty buffer is skipped, so the callback does not receive empty chunks.
  if (used_ != 0) {
    if (file_ != nullptr) {
      if (std::fwrite(buffer_.get(), 1, used_, file_) != used_) fail_writing(file_name_);
    } else {
      flush_(std::string_view(buffer_.get(), used_));
    }
  }
  used_ = 0;
}

void DimacsWriter::finish() {
  drain();
  if (file_ != nullptr && std::fflush(file_) != 0) fail_writing(file_name_);
}

std::string dimacs_text(const Challenge& challenge, std::optional<std::string_view> track_text) {
  std::string text;
  DimacsWriter writer([&text](std::string_view chunk) { text.append(chunk); });
  write_challenge(writer, challenge, track_text);
  return text;
}

void write_dimacs(std::FILE* file, std::string_view file_name, const Challenge& challenge,
                  std::optional<std::string_view> track_text) {
  DimacsWriter writer(file, file_name);
  write_challenge(writer, challenge, track_text);
}

}  // namespace host
