#include "host/model/sha256.hpp"

// Nettle's SHA-256: linked statically, all it does before main is pick the
// processor's SHA instructions (a few cpuid queries), where OpenSSL's
// libcrypto, linked statically for the same two functions, cost about half a
// millisecond of relocations and initialisers at every start of the tool.
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {
sha256_ctx* as_context(void* context) { return static_cast<sha256_ctx*>(context); }
}  // namespace

Sha256::Sha256() : context_(new sha256_ctx) { sha256_init(as_context(context_)); }

Sha256::~Sha256() { delete as_context(context_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  sha256_update(as_context(context_), bytes.size(), bytes.data());
}

void Sha256::update(std::string_view text) {
  sha256_update(as_context(context_), text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
}

std::string Sha256::hex_digest() {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(as_context(context_), digest.size(), digest.data());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

std::string sha256_base64(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE), '\0');
  base64_encode_raw(encoded.data(), digest.size(), digest.data());
  return encoded;
}

std::string sha256_file_hex(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  Sha256 digest;
  std::array<std::uint8_t, 1 << 16> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    digest.update(std::span<const std::uint8_t>(buffer.data(), got));
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    throw std::runtime_error("cannot read " + path);
  }
  return digest.hex_digest();
}

}  // namespace host
