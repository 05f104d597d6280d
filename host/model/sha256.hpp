// SHA-256 digests as lowercase hex: how result lines, batch identities and
// run certificates name a module file, a formula or a recording.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace host {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything added, as 64 lowercase hex digits; the object
  // is spent afterwards.
  std::string hex_digest();

 private:
  void* context_;
};

std::string sha256_hex(std::string_view bytes);
// The digest in standard base64, as a content security policy names a script.
std::string sha256_base64(std::string_view bytes);
// Streams the file; throws std::runtime_error naming the path when it
// cannot be read.
std::string sha256_file_hex(const std::string& path);

}  // namespace host
