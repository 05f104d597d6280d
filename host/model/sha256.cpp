#include "host/model/sha256.hpp"

// The direct SHA-256 functions compute the same digest as the EVP
// interface, without its provider machinery: the first EVP digest of a
// process loads the configuration and sets up the default provider, several
// million instructions, more than a short solve costs in all.  They are
// deprecated in OpenSSL 3 but kept and supported.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>  // EVP_EncodeBlock
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {
SHA256_CTX* as_context(void* context) { return static_cast<SHA256_CTX*>(context); }
}  // namespace

Sha256::Sha256() : context_(new SHA256_CTX) {
  if (SHA256_Init(as_context(context_)) != 1) {
    delete as_context(context_);
    throw std::runtime_error("cannot set up a SHA-256 digest");
  }
}

Sha256::~Sha256() { delete as_context(context_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  SHA256_Update(as_context(context_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) { SHA256_Update(as_context(context_), text.data(), text.size()); }

std::string Sha256::hex_digest() {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  const unsigned int length = SHA256_DIGEST_LENGTH;
  SHA256_Final(digest.data(), as_context(context_));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<const char*>(encoded);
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
