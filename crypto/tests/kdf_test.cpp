/*
 * Known-answer and tamper tests for the kdf module. They cover HKDF-SHA256 against the RFC 5869
 * SHA-256 cases, the labelled container key triple, AES-256-GCM one-shot sealing against published
 * GCM vectors, its size limits, and the streaming AeadStream, which must give the same bytes as
 * the one-shot form. The helpers hex, range and array_of turn hex text and ranges into byte
 * inputs.
 */
#include "quvar/crypto/kdf.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "quvar/common/hex.hpp"

namespace quvar::crypto {
namespace {

// Bad hex is recorded as a test failure and yields empty bytes, so the test goes on instead of
// throwing.
Bytes hex(std::string_view s) {
  auto b = hex_decode(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(Bytes{});
}

// Half-open range, each value cut to a byte: range(0xb0, 0x100) gives 80 bytes that end at 0xff.
Bytes range(int from, int to) {
  Bytes b;
  for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(std::string_view h) {
  std::array<std::uint8_t, N> a{};
  Bytes b = hex(h);
  EXPECT_EQ(b.size(), N);
  // Copies at most N bytes, so short input leaves trailing zeros while the size check above flags
  // it.
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  struct Case {
    const char* name;
    Bytes ikm;
    std::optional<Bytes> salt;
    Bytes info;
    std::size_t length;
    const char* okm;
  } cases[] = {
      {"case 1", Bytes(22, 0x0b), range(0, 13), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (no salt)", Bytes(22, 0x0b), std::nullopt, Bytes{}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // An absent salt stays nullopt rather than becoming an empty view, so case 3 exercises the
    // no-salt path.
    std::optional<ByteView> salt;
    if (c.salt) salt = ByteView(*c.salt);
    SecretBytes okm = hkdf_sha256(c.ikm, salt, c.info, c.length);
    EXPECT_EQ(hex_encode(okm), c.okm) << c.name;
  }
}

// An absent salt must match an explicit 32 zero bytes, the SHA-256 output length.
TEST(Hkdf, AbsentSaltIsThirtyTwoZeroBytesAndOutputsArePrefixes) {
  Bytes ikm = range(1, 40), info = to_bytes("quvar-test");
  Bytes zeros(32, 0);
  EXPECT_EQ(hex_encode(hkdf_sha256(ikm, std::nullopt, info, 64)),
            hex_encode(hkdf_sha256(ikm, ByteView(zeros), info, 64)));

  // L = 40 is T(1) and the first 8 bytes of T(2); every shorter output is a prefix.
  std::string l40 = hex_encode(hkdf_sha256(ikm, std::nullopt, info, 40));
  std::string l64 = hex_encode(hkdf_sha256(ikm, std::nullopt, info, 64));
  std::string l32 = hex_encode(hkdf_sha256(ikm, std::nullopt, info, 32));
  // 40 bytes give 80 hex characters.
  EXPECT_EQ(l40.size(), 80u);
  EXPECT_EQ(l40, l64.substr(0, 80));
  EXPECT_EQ(l32, l40.substr(0, 64));
  EXPECT_TRUE(hkdf_sha256(ikm, std::nullopt, info, 0).empty());
  // 255 * 32 = 8160 bytes, the largest output HKDF-SHA256 allows.
  EXPECT_EQ(hkdf_sha256(ikm, std::nullopt, info, 255 * 32).size(), 8160u);
  // Empty key material is valid input.
  EXPECT_EQ(hkdf_sha256(Bytes{}, std::nullopt, Bytes{}, 32).size(), 32u);
}

// Fixed 32-byte secret and a 145-byte salt of (7i) mod 256; the three expected keys pin the labels
// each key is derived with.
TEST(ContainerKeys, DeriveTheLabelledTripleFromSecretAndHeader) {
  Bytes secret = range(0, 32);
  Bytes salt(145);
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);

  ContainerKeys k = derive_container_keys(secret, salt);
  EXPECT_EQ(hex_encode(k.enc_key),
            "8465f8decf650a1455432e24ecf2db07073a57c4098215c02dbde27b1ff2b5f0");
  EXPECT_EQ(hex_encode(k.hdr_key),
            "2f59d619baf92000c75f44d0a282571bc4a180c94a894dbfadc2ca20b21d9f71");
  EXPECT_EQ(hex_encode(k.sigctx_key),
            "7329fb94e8f9d9acb8c51d2a79902aaf865d9fed5e4b5288a033b8daa79217a3");

  ContainerKeys again = derive_container_keys(secret, salt);
  EXPECT_EQ(hex_encode(again.enc_key), hex_encode(k.enc_key));
  EXPECT_EQ(hex_encode(again.sigctx_key), hex_encode(k.sigctx_key));

  // Changing only the last salt byte changes all three keys, so the whole salt is bound.
  salt[144] ^= 0x01;
  ContainerKeys flipped = derive_container_keys(secret, salt);
  EXPECT_NE(hex_encode(flipped.enc_key), hex_encode(k.enc_key));
  EXPECT_NE(hex_encode(flipped.hdr_key), hex_encode(k.hdr_key));
  EXPECT_NE(hex_encode(flipped.sigctx_key), hex_encode(k.sigctx_key));
}

// Each sealed value is the ciphertext followed by the 16-byte tag. With an empty plaintext that is
// the tag alone, 32 hex characters.
TEST(Aead, NistGcmVectors) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* aad;
    const char* sealed;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    auto key = array_of<32>(c.key);
    auto nonce = array_of<12>(c.nonce);
    Bytes pt = hex(c.plaintext), aad = hex(c.aad);
    auto sealed = aead_encrypt(key, nonce, pt, aad);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(hex_encode(*sealed), c.sealed);
    auto opened = aead_decrypt(key, nonce, hex(c.sealed), aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, pt);
  }
}

class AeadFixture : public ::testing::Test {
 protected:
  AeadKey key = array_of<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  AeadNonce nonce = array_of<12>("a0a1a2a3a4a5a6a7a8a9aaab");

  // Checks both the kind and the exact message, so a different error for tampered input fails the
  // test.
  static void expect_auth_failed(const Result<Bytes, CryptoError>& r, const std::string& what) {
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::AuthenticationFailed) << what;
    EXPECT_EQ(r.error().message(), "authentication failed") << what;
  }
};

TEST_F(AeadFixture, RoundTripsAnyLengthAndTheSecretKeyOverloadAgrees) {
  SecretArray<32> secret_key;
  std::copy(key.begin(), key.end(), secret_key.data());
  // Lengths around the 16-byte block size, each with associated data of len mod 7 bytes; the
  // SecretArray overload must give the same bytes both ways.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    Bytes pt(len, 0x5a), aad = range(0, static_cast<int>(len % 7));
    auto sealed = aead_encrypt(key, nonce, pt, aad);
    ASSERT_TRUE(sealed.ok());
    ASSERT_EQ(sealed->size(), len + kAeadTagLen);
    EXPECT_EQ(*aead_encrypt(secret_key, nonce, pt, aad), *sealed);
    EXPECT_EQ(*aead_decrypt(key, nonce, *sealed, aad), pt);
    EXPECT_EQ(*aead_decrypt(secret_key, nonce, *sealed, aad), pt);
  }
}

// The tag of an empty plaintext opens to empty, while any input shorter than a tag, cut at either
// end, is an authentication failure and not some other error.
TEST_F(AeadFixture, ShortInputsFailAndABareTagOpensToEmpty) {
  Bytes aad = to_bytes("header");
  auto tag = aead_encrypt(key, nonce, Bytes{}, aad);
  ASSERT_TRUE(tag.ok());
  ASSERT_EQ(tag->size(), 16u);
  auto empty = aead_decrypt(key, nonce, *tag, aad);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  expect_auth_failed(aead_decrypt(key, nonce, Bytes{}, aad), "empty input");
  expect_auth_failed(aead_decrypt(key, nonce, ByteView(*tag).first(15), aad), "15 bytes");
  expect_auth_failed(aead_decrypt(key, nonce, ByteView(*tag).last(15), aad), "15 bytes (tail)");
}

// 14 plaintext bytes plus a 16-byte tag give 240 sealed bits, and each single-bit change is tried,
// as is each bit of the nonce and of the associated data.
TEST_F(AeadFixture, AnySingleBitFlipIsAnAuthenticationFailure) {
  Bytes pt = to_bytes("attack at dawn"), aad = to_bytes("associated");
  Bytes sealed = *aead_encrypt(key, nonce, pt, aad);

  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes bad = sealed;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expect_auth_failed(aead_decrypt(key, nonce, bad, aad), "sealed bit " + std::to_string(bit));
  }
  for (std::size_t bit = 0; bit < nonce.size() * 8; ++bit) {
    AeadNonce bad = nonce;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expect_auth_failed(aead_decrypt(key, bad, sealed, aad), "nonce bit " + std::to_string(bit));
  }
  for (std::size_t bit = 0; bit < aad.size() * 8; ++bit) {
    Bytes bad = aad;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expect_auth_failed(aead_decrypt(key, nonce, sealed, bad), "aad bit " + std::to_string(bit));
  }
  AeadKey other = key;
  other[31] ^= 0x80;
  expect_auth_failed(aead_decrypt(other, nonce, sealed, aad), "other key");
  Bytes longer_aad = aad;
  longer_aad.push_back(0);
  expect_auth_failed(aead_decrypt(key, nonce, sealed, longer_aad), "aad with a byte appended");
  expect_auth_failed(aead_decrypt(key, nonce, sealed, Bytes{}), "aad dropped");
}

// Sizes past what GCM can carry under one nonce are refused before a byte is read: the
// inputs below point into reserved but inaccessible memory, so any read would crash.
TEST_F(AeadFixture, RefusesMoreThanGcmCanCarryUnderOneNonce) {
  // Keeps the reserved span within 64 GiB of address space.
  EXPECT_LT(kAeadMaxPlaintext, std::uint64_t{1} << 36);
  // Enough for one byte past the plaintext limit plus a tag. PROT_NONE with MAP_NORESERVE reserves
  // address space without backing memory.
  const std::size_t span = kAeadMaxPlaintext + 1 + kAeadTagLen;
  void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  const auto* base = static_cast<const std::uint8_t*>(p);

  // An oversized plaintext fails as a Crypto error, while the oversized decrypt below reports an
  // authentication failure.
  auto enc = aead_encrypt(key, nonce, ByteView(base, kAeadMaxPlaintext + 1), Bytes{});
  ASSERT_FALSE(enc.ok());
  EXPECT_EQ(enc.error().kind(), CryptoError::Kind::Crypto);
  EXPECT_EQ(enc.error().message(), "cryptographic operation failed: AES-256-GCM encryption failed");

  expect_auth_failed(aead_decrypt(key, nonce, ByteView(base, span), Bytes{}), "oversized");
  munmap(p, span);
}

}  // namespace
}  // namespace quvar::crypto

namespace quvar::crypto {
namespace {

// The streamed form in pieces of every awkward size gives the bytes of the one-shot form.
TEST(AeadStream, PiecesOfAnySizeGiveTheOneShotBytesAndCheckTheTag) {
  SecretArray<32> key;
  // Key bytes are i * 5 + 1, so the key is fixed and not all zero.
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 5 + 1);
  const AeadNonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes aad = {'h', 'e', 'a', 'd'};
  for (std::size_t length : {0, 1, 16, 10000}) {
    Bytes plain(length);
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 3);
    // The one-shot result, ciphertext plus tag, is the reference for every piece size.
    const Bytes whole = std::move(aead_encrypt(key, nonce, plain, aad)).value();
    // Piece sizes around the 16-byte block boundary, plus one larger than every length but 10000.
    for (std::size_t piece : {1, 15, 16, 17, 4096}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      auto enc = std::move(AeadStream::encryptor(key, nonce, aad)).value();
      Bytes out = plain;
      for (std::size_t off = 0; off < length; off += piece) {
        const std::size_t n = std::min(piece, length - off);
        // Input and output pointers are the same, so the stream is used in place.
        ASSERT_TRUE(enc.update(out.data() + off, out.data() + off, n).ok());
      }
      const auto tag = std::move(enc.finish_encrypt()).value();
      out.insert(out.end(), tag.begin(), tag.end());
      EXPECT_EQ(out, whole);

      for (bool damaged : {false, true}) {
        auto dec = std::move(AeadStream::decryptor(key, nonce, aad)).value();
        // Holds only the ciphertext; the tag is given separately to finish_decrypt.
        Bytes back(whole.begin(), whole.end() - kAeadTagLen);
        for (std::size_t off = 0; off < length; off += piece) {
          const std::size_t n = std::min(piece, length - off);
          ASSERT_TRUE(dec.update(back.data() + off, back.data() + off, n).ok());
        }
        Bytes t(whole.end() - kAeadTagLen, whole.end());
        // Flips one bit of the first tag byte to check that finish_decrypt compares the tag.
        if (damaged) t[0] ^= 1;
        const auto verdict = dec.finish_decrypt(t);
        EXPECT_EQ(verdict.ok(), !damaged);
        if (damaged) {
          EXPECT_EQ(verdict.error().kind(), CryptoError::Kind::AuthenticationFailed);
        } else {
          // The plaintext is compared only on success; on a damaged tag the updates have already
          // written bytes into back.
          EXPECT_EQ(back, plain);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quvar::crypto
