// Known answers from the published SHA-256 examples, fed whole and in pieces.
#include "host/model/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(host::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(host::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  host::Sha256 pieces;
  pieces.update(std::string_view("abcdbcdecdefdefgefghfghighij"));
  pieces.update(std::string_view("hijkijkljklmklmnlmnomnopnopq"));
  EXPECT_EQ(pieces.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // As a content security policy names a script: standard base64 with its padding.
  EXPECT_EQ(host::sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(host::sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(Sha256, UnreadableFileIsNamed) {
  try {
    host::sha256_file_hex("no-such-dir/no-such-file");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-dir/no-such-file"), std::string::npos);
  }
}

}  // namespace
