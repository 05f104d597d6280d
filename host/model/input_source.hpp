// The one way the host opens what it reads: challenge files, solutions,
// hyperparameter texts, logs of the tools it runs.  open_input names the
// source by its path and hands back a reader of its bytes; every other kind
// of input (standard input, a compressed file read through its decompressor)
// is one more InputSource made there, so every reader of the host gains it
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/model/host_error.hpp"

namespace host {

// An input that cannot be opened or read.  The message is
// `<name>: <reason>`; callers that word their own message use the parts.
class InputError : public HostError {
 public:
  enum class Stage { open, read };
  InputError(std::string name, Stage stage, int error_number);
  // The same with the reason in words of its own (a corrupt compressed
  // stream, say), `error_number` being the closest system error.
  InputError(std::string name, Stage stage, int error_number, std::string reason);

  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  int error_number() const { return error_number_; }
  // The system's words for error_number ("No such file or directory"), or
  // the reason given.
  std::string reason() const;

 private:
  std::string name_;
  Stage stage_;
  int error_number_;
  std::string reason_;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The name messages give the input (for a file, its path).
  const std::string& name() const { return name_; }

  // Reads up to buffer.size() bytes into `buffer`; 0 only at the end.  An
  // InputError (stage read) when the input fails.
  virtual std::size_t read(std::span<char> buffer) = 0;

  // The number of bytes the input holds, when known before reading it (a
  // regular file); readers size their buffers from it.
  virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }

 protected:
  explicit InputSource(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// Opens the input named by `path`; "-" is standard input (named
// "<standard input>" in messages, and readable once).  A compressed input is
// read through its decompressor (compressed_input.hpp).  An InputError (stage
// open) when it cannot be opened or is a folder.
std::unique_ptr<InputSource> open_input(const std::string& path);

// The name messages give the input of `path`.
std::string input_name(const std::string& path);

// Everything the input holds from where it stands to its end.
std::string read_all(InputSource& input);

// open_input, then read_all.
std::string read_whole_input(const std::string& path);

}  // namespace host
