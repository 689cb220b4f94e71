// The Wycheproof vectors for AES-256-GCM and HKDF-SHA-256 through the project's own functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "quvar/common/hex.hpp"
#include "quvar/crypto/kdf.hpp"

namespace quvar::crypto {
namespace {

using Json = nlohmann::json;

// Reads the whole vector file under QUVAR_SOURCE_DIR into one string before parsing; if the file
// is missing the stream stays empty and Json::parse throws, so the test fails instead of passing
// with zero vectors.
Json load(const std::string& name) {
  std::ifstream in(std::string(QUVAR_SOURCE_DIR) + "/tests/data/wycheproof/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Dereferences the decode result unchecked, so every hex field the tests pass here must be
// well-formed hex.
Bytes hex(const Json& j) {
  return *hex_decode(j.get<std::string>());
}

// Failure context appended to each assertion: the vector's tcId, its comment and its flags array
// printed as JSON.
std::string describe(const Json& t) {
  return "tcId " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>() +
         " flags " + t["flags"].dump();
}

// Copies the first N bytes into a fixed array; the input needs at least N bytes, and any extra
// bytes are ignored.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& b) {
  std::array<std::uint8_t, N> a{};
  std::copy_n(b.begin(), N, a.begin());
  return a;
}

// The group asserts pin 256-bit keys and 96-bit IVs, so fixed<32> and fixed<12> (32·8 = 256, 12·8
// = 96) match every vector that gets that far.
TEST(Wycheproof, Aes256GcmWithA96BitNonce) {
  const Json doc = load("aes_gcm_256_96_test.json");
  int valid = 0, invalid = 0;
  for (const Json& group : doc["testGroups"]) {
    ASSERT_EQ(group["keySize"], 256);
    ASSERT_EQ(group["ivSize"], 96);
    ASSERT_EQ(group["tagSize"], 128);
    for (const Json& t : group["tests"]) {
      const AeadKey key = fixed<32>(hex(t["key"]));
      const AeadNonce nonce = fixed<12>(hex(t["iv"]));
      const Bytes msg = hex(t["msg"]), aad = hex(t["aad"]);
      Bytes sealed = hex(t["ct"]);
      const Bytes tag = hex(t["tag"]);
      // Builds ciphertext followed by the tag: what aead_decrypt takes and what aead_encrypt must
      // produce byte for byte.
      sealed.insert(sealed.end(), tag.begin(), tag.end());

      // Decryption runs for every vector, so invalid ones are checked for rejection with the same
      // call.
      auto opened = aead_decrypt(key, nonce, sealed, aad);
      if (t["result"] == "valid") {
        ++valid;
        auto encrypted = aead_encrypt(key, nonce, msg, aad);
        ASSERT_TRUE(encrypted.ok()) << describe(t);
        // Compares hex strings so a mismatch prints readable bytes.
        EXPECT_EQ(hex_encode(*encrypted), hex_encode(sealed)) << describe(t);
        ASSERT_TRUE(opened.ok()) << describe(t);
        EXPECT_EQ(hex_encode(*opened), hex_encode(msg)) << describe(t);
      } else {
        ++invalid;
        EXPECT_FALSE(opened.ok()) << describe(t);
      }
    }
  }
  // Exact totals catch a truncated or swapped vector file whose remaining vectors would all still
  // pass.
  EXPECT_EQ(valid, 39);
  EXPECT_EQ(invalid, 27);
}

TEST(Wycheproof, HkdfSha256) {
  const Json doc = load("hkdf_sha256_test.json");
  int valid = 0, invalid = 0;
  for (const Json& group : doc["testGroups"]) {
    for (const Json& t : group["tests"]) {
      const Bytes ikm = hex(t["ikm"]), salt = hex(t["salt"]), info = hex(t["info"]);
      // Requested output length in bytes.
      const std::size_t size = t["size"].get<std::size_t>();
      if (t["result"] == "valid") {
        ++valid;
        const SecretBytes okm = hkdf_sha256(ikm, ByteView(salt), info, size);
        EXPECT_EQ(hex_encode(okm.view()), t["okm"].get<std::string>()) << describe(t);
      } else {
        // Only lengths past 255 blocks are invalid; asking for one is a caller's error that
        // stops the process rather than return short or repeating key material.
        ++invalid;
        // With 32-byte SHA-256 blocks the ceiling is 255 × 32 = 8160 bytes, so every invalid
        // vector must ask for more.
        EXPECT_GT(size, 255u * 32) << describe(t);
        // The empty pattern accepts any death message; only the process ending counts.
        EXPECT_DEATH(hkdf_sha256(ikm, ByteView(salt), info, size), "") << describe(t);
      }
    }
  }
  EXPECT_EQ(valid, 83);
  EXPECT_EQ(invalid, 3);
}

}  // namespace
}  // namespace quvar::crypto
