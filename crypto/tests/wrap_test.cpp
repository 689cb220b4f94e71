/*
 * Tests passphrase wrapping end to end. They cover Argon2id derivation against reference outputs
 * and the default costs, the order and wording of the salt, parameter and input checks,
 * KdfParams::generate, the wrap and unwrap round trip, the way unwrap folds malformed input into a
 * bad passphrase, and the cost ceilings. kdf_params builds parameters field by field, and
 * small_params keeps runs fast.
 */
#include "quvar/crypto/wrap.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/kdf.hpp"

namespace quvar::crypto {
namespace {

KdfParams kdf_params(std::string salt, std::uint32_t memory, std::uint32_t time,
                     std::uint32_t lanes) {
  KdfParams p;
  p.memory_cost = memory;
  p.time_cost = time;
  p.parallelism = lanes;
  p.salt = std::move(salt);
  return p;
}

KdfParams small_params(std::string salt = "c29tZXNhbHQ=" /* "somesalt" */) {
  // 32 KiB with two lanes meets the 8 KiB per lane minimum, and one pass keeps the tests quick.
  return kdf_params(std::move(salt), 32, 1, 2);
}

// Reference outputs from an independent Argon2id implementation (version 19, 32-byte tag).
TEST(DeriveWrappingKey, MatchesKnownArgon2idOutputs) {
  struct Case {
    std::string passphrase;
    const char* salt;
    std::uint32_t m, t, p;
    const char* key;
  } cases[] = {
      {"password", "c29tZXNhbHQ=", 8, 1, 1,
       "f137f8e186a403a679ccd0606e5ab5dcdafe43c1640855ac8c6e33e9bd63eeb3"},
      {"password", "c29tZXNhbHQ=", 32, 2, 4,
       "d74d7db154b312931625cde5a51f76bc52113b4b0515aa94952203b3cc45b800"},
      // 37 KiB with four lanes runs on 32 blocks; the initial hash still carries 37.
      {"", "c2FsdHNhbHQ=", 37, 1, 4,
       "c263b7e4a1feefdb36d3e0871fd5a7a444949bc08b188658dc77aff6de9fe5a4"},
      {"correct horse", "AAECAwQFBgcICQoLDA0ODw==", 256, 3, 2,
       "31fcbb0b415b1d12b072e9a6952b25a39cf166e5cb9ee2be87a45113968f0ece"},
      {std::string("p\0w\xff", 4), "MTIzNDU2Nzg=", 9, 1, 1,
       "568e796a2a44e8e15a43846ce2dd4d8cee4cdcd00de858482f2934a878a38d1a"},
  };
  for (const auto& c : cases) {
    auto key = derive_wrapping_key(as_bytes(c.passphrase), kdf_params(c.salt, c.m, c.t, c.p));
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_EQ(hex_encode(*key), c.key) << "m=" << c.m << " t=" << c.t << " p=" << c.p;
  }
}

// A default KdfParams has 65536 KiB, three passes and four lanes, with only the salt set here.
TEST(DeriveWrappingKey, DefaultParameters) {
  KdfParams params;
  params.salt = "AAECAwQFBgcICQoLDA0ODw==";
  ASSERT_EQ(params.memory_cost, 65536u);
  ASSERT_EQ(params.time_cost, 3u);
  ASSERT_EQ(params.parallelism, 4u);
  auto key = derive_wrapping_key(as_bytes("quvar default"), params);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(hex_encode(*key), "1da1bba91a1865e2f81913c6c78783d915734a845cec9f1b1d958f93796713ac");
}

// Changing the stored algorithm and version leaves the key unchanged, because derivation never
// reads them.
TEST(DeriveWrappingKey, StoredAlgorithmAndVersionAreNeverRead) {
  KdfParams base = small_params();
  KdfParams odd = small_params();
  odd.algorithm = "scrypt";
  odd.version = 16;
  EXPECT_EQ(hex_encode(*derive_wrapping_key(as_bytes("pw"), base)),
            hex_encode(*derive_wrapping_key(as_bytes("pw"), odd)));
}

// The cases fix the order of checks: salt Base64 first, then memory, time, lanes, the cost
// ceilings, passphrase length and salt length. With 2^24 lanes, 134217727 KiB is one short of 8 *
// 16777216, so the memory check fires first. With 134217728 KiB the lane limit fires before the
// memory ceiling. With 0xffffffff lanes the 64-bit product still exceeds the memory cost.
TEST(DeriveWrappingKey, ChecksSaltParametersAndInputsInOrder) {
  struct Case {
    const char* name;
    std::string salt;
    std::uint32_t m, t, p;
    const char* message;  // nullptr: passes every check
  } cases[] = {
      {"salt not Base64 beats bad parameters", "c29tZXNhbHQ", 7, 0, 0,
       "invalid salt base64: Invalid padding"},
      {"salt with a stray symbol", "c29t ZXNhbHQ=", 8, 1, 1,
       "invalid salt base64: Invalid symbol 32, offset 4."},
      {"memory 7", "c29tZXNhbHQ=", 7, 1, 1, "invalid Argon2 params: memory cost is too small"},
      {"memory 31 with four lanes", "c29tZXNhbHQ=", 31, 1, 4,
       "invalid Argon2 params: memory cost is too small"},
      {"memory 32 with four lanes", "c29tZXNhbHQ=", 32, 1, 4, nullptr},
      {"time 0 and lanes 0", "c29tZXNhbHQ=", 8, 0, 0,
       "invalid Argon2 params: time cost is too small"},
      {"lanes 0", "c29tZXNhbHQ=", 8, 1, 0, "invalid Argon2 params: not enough threads"},
      {"2^24 lanes, too little memory", "c29tZXNhbHQ=", 134217727, 1, 16777216,
       "invalid Argon2 params: memory cost is too small"},
      {"2^24 lanes with enough memory", "c29tZXNhbHQ=", 134217728, 1, 16777216,
       "invalid Argon2 params: too many threads"},
      {"lanes past 32 bits of memory", "c29tZXNhbHQ=", 0xffffffffu, 1, 0xffffffffu,
       "invalid Argon2 params: memory cost is too small"},
      {"bad parameters beat a short salt", "MTIzNDU2Nw==", 7, 1, 1,
       "invalid Argon2 params: memory cost is too small"},
      {"seven-byte salt", "MTIzNDU2Nw==", 8, 1, 1, "Argon2id hashing failed: salt is too short"},
      {"empty salt", "", 8, 1, 1, "Argon2id hashing failed: salt is too short"},
      {"eight-byte salt", "MTIzNDU2Nzg=", 8, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto key = derive_wrapping_key(as_bytes("pw"), kdf_params(c.salt, c.m, c.t, c.p));
    if (c.message == nullptr) {
      EXPECT_TRUE(key.ok()) << c.name << ": " << key.error().message();
      continue;
    }
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error().kind(), CryptoError::Kind::Crypto) << c.name;
    // text() has no "cryptographic operation failed: " prefix, which message() adds.
    EXPECT_EQ(key.error().text(), c.message) << c.name;
  }
}

// A passphrase of 2^32 bytes is refused before it is read (it points at inaccessible memory).
TEST(DeriveWrappingKey, RefusesAPassphraseOfFourGibibytes) {
  // 2^32 bytes, the first length the derivation refuses.
  const std::size_t len = std::size_t{1} << 32;
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  KdfParams params = small_params("MTIzNDU2Nw==");  // short salt: the password is checked first
  auto key = derive_wrapping_key(ByteView(static_cast<const std::uint8_t*>(p), len), params);
  munmap(p, len);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message(),
            "cryptographic operation failed: Argon2id hashing failed: password is too long");
}

// A 16-byte salt gives 24 Base64 characters, and two calls draw different salts.
TEST(KdfParams, GenerateDrawsAFreshSixteenByteSalt) {
  auto a = KdfParams::generate();
  auto b = KdfParams::generate(1024, 2, 1);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->algorithm, "argon2id");
  EXPECT_EQ(a->memory_cost, 65536u);
  EXPECT_EQ(a->time_cost, 3u);
  EXPECT_EQ(a->parallelism, 4u);
  EXPECT_EQ(a->version, 19u);
  EXPECT_EQ(b->memory_cost, 1024u);
  EXPECT_EQ(b->time_cost, 2u);
  EXPECT_EQ(b->parallelism, 1u);
  EXPECT_EQ(a->salt.size(), 24u);
  EXPECT_EQ(base64_decode(a->salt)->size(), 16u);
  EXPECT_NE(a->salt, b->salt);
}

TEST(WrapSecret, RoundTripsAndUsesAFreshNonceEachTime) {
  KdfParams params = small_params();
  Bytes secret(32);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 3);

  // Covers an empty passphrase and one with non-ASCII bytes and a trailing space.
  for (std::string pass : {std::string("hunter2"), std::string(), std::string("p\xc3\xa4ss ")}) {
    auto a = wrap_secret(as_bytes(pass), secret, params);
    auto b = wrap_secret(as_bytes(pass), secret, params);
    ASSERT_TRUE(a.ok() && b.ok()) << '"' << pass << '"';
    EXPECT_EQ(a->algorithm, "aes-256-gcm");
    EXPECT_TRUE(a->tag_included);
    // A 12-byte nonce gives 16 Base64 characters.
    EXPECT_EQ(a->nonce.size(), 16u);
    EXPECT_EQ(a->ciphertext.size(), 64u);  // 32 + 16 bytes
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
    // Each of the two differently sealed blobs must open to the same secret.
    for (const EncryptedBlob* blob : {&*a, &*b}) {
      auto back = unwrap_secret(as_bytes(pass), *blob, params);
      ASSERT_TRUE(back.ok()) << '"' << pass << '"';
      EXPECT_EQ(Bytes(back->view().begin(), back->view().end()), secret);
    }
  }
  // The passphrase is taken byte for byte: nothing is trimmed.
  auto blob = wrap_secret(as_bytes("pw"), secret, params);
  // Each near miss fails as BadPassphrase with the plain "bad passphrase" message.
  for (const char* other : {"pw ", "PW", "", "p"}) {
    auto r = unwrap_secret(as_bytes(other), *blob, params);
    ASSERT_FALSE(r.ok()) << other;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::BadPassphrase);
    EXPECT_EQ(r.error().message(), "bad passphrase");
  }
}

// wrap_secret reports derivation errors with their own text, unlike unwrap_secret.
TEST(WrapSecret, ReportsDerivationErrorsUnchanged) {
  auto r = wrap_secret(as_bytes("pw"), Bytes(32), small_params("!!!!"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "cryptographic operation failed: invalid salt base64: Invalid symbol 33, offset 0.");
  KdfParams zero_time = small_params();
  zero_time.time_cost = 0;
  r = wrap_secret(as_bytes("pw"), Bytes(32), zero_time);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid Argon2 params: time cost is too small");
}

// A secret past what GCM carries under one nonce is refused with the cipher's own error, before
// a byte of it is read (it points at inaccessible memory).
TEST(WrapSecret, RefusesASecretPastTheGcmLimit) {
  // One byte past what GCM carries under one nonce. The derivation succeeds, so the error comes
  // from the cipher.
  const std::size_t len = kAeadMaxPlaintext + 1;
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  auto r = wrap_secret(as_bytes("pw"), ByteView(static_cast<const std::uint8_t*>(p), len),
                       small_params());
  munmap(p, len);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::Crypto);
  EXPECT_EQ(r.error().message(), "cryptographic operation failed: AES-256-GCM encryption failed");
}

TEST(UnwrapSecret, EveryMalformedInputIsABadPassphrase) {
  const KdfParams params = small_params();
  const Bytes secret = to_bytes("the secret half of a key bundle");
  const EncryptedBlob good = *wrap_secret(as_bytes("pw"), secret, params);

  // Fields that are stored but never read do not matter.
  EncryptedBlob relabelled = good;
  relabelled.algorithm = "chacha20";
  relabelled.tag_included = false;
  auto ok = unwrap_secret(as_bytes("pw"), relabelled, params);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(as_text(ok->view()), as_text(secret));

  // Changes one character to 'A', or to 'B' if it was already 'A', keeping the string valid Base64
  // length.
  auto flip_char = [](std::string s, std::size_t i) {
    s[i] = s[i] == 'A' ? 'B' : 'A';
    return s;
  };
  struct Case {
    const char* name;
    EncryptedBlob blob;
    KdfParams params;
  };
  auto with_blob = [&](auto edit) {
    EncryptedBlob b = good;
    edit(b);
    return b;
  };
  auto with_params = [&](auto edit) {
    KdfParams p = params;
    edit(p);
    return p;
  };
  // Derivation failures such as a bad salt or too little memory are also expected to read as a bad
  // passphrase, as are a wrong salt or time cost that derive a different key.
  Case cases[] = {
      {"salt not Base64", good, with_params([](KdfParams& p) { p.salt = "c29tZXNhbHQ"; })},
      {"other salt", good, with_params([](KdfParams& p) { p.salt = "c2FsdHNhbHQ="; })},
      {"memory too small", good, with_params([](KdfParams& p) { p.memory_cost = 7; })},
      {"other time cost", good, with_params([](KdfParams& p) { p.time_cost = 2; })},
      {"nonce of 11 bytes", with_blob([](EncryptedBlob& b) { b.nonce = "AAAAAAAAAAAAAAA="; }),
       params},
      {"nonce of 13 bytes",
       with_blob([](EncryptedBlob& b) { b.nonce = base64_encode(Bytes(13, 1)); }), params},
      {"nonce not Base64", with_blob([](EncryptedBlob& b) { b.nonce.pop_back(); }), params},
      {"ciphertext not Base64", with_blob([](EncryptedBlob& b) { b.ciphertext += "="; }), params},
      {"ciphertext character changed",
       with_blob([&](EncryptedBlob& b) { b.ciphertext = flip_char(b.ciphertext, 10); }), params},
      {"nonce character changed",
       with_blob([&](EncryptedBlob& b) { b.nonce = flip_char(b.nonce, 0); }), params},
      {"ciphertext shorter than a tag",
       with_blob([](EncryptedBlob& b) { b.ciphertext = base64_encode(Bytes(15)); }), params},
      {"empty ciphertext", with_blob([](EncryptedBlob& b) { b.ciphertext.clear(); }), params},
  };
  for (const auto& c : cases) {
    auto r = unwrap_secret(as_bytes("pw"), c.blob, c.params);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::BadPassphrase) << c.name;
  }
}

}  // namespace
}  // namespace quvar::crypto

namespace quvar::crypto {
namespace {

// Costs come from files; above the ceilings nothing is allocated or run. Each of these would
// hang the process or take gigabytes if it reached Argon2id.
TEST(KdfCeilings, CostsAboveTheCeilingsAreRefusedBeforeAnyWork) {
  // The messages fix the ceilings: 1048576 KiB of memory, 64 passes and 64 lanes. The last case
  // shows memory is reported first when all three are exceeded.
  struct Case {
    std::uint32_t m, t, p;
    const char* message;
  } cases[] = {
      {2097152, 1, 1, "memory cost 2097152 KiB is above the ceiling of 1048576 KiB"},
      {0xffffffffu, 1, 1, "memory cost 4294967295 KiB is above the ceiling of 1048576 KiB"},
      {64, 4294967295u, 1, "time cost 4294967295 is above the ceiling of 64"},
      {64, 65, 1, "time cost 65 is above the ceiling of 64"},
      {1048576, 1, 65, "parallelism 65 is above the ceiling of 64"},
      {1048576, 1, 131072, "parallelism 131072 is above the ceiling of 64"},
      {0xffffffffu, 0xffffffffu, 0xffffffu,
       "memory cost 4294967295 KiB is above the ceiling of 1048576 KiB"},
  };
  const std::string prefix = "Argon2id costs out of bounds: ";
  for (const auto& c : cases) {
    const KdfParams params = kdf_params("c29tZXNhbHQ=", c.m, c.t, c.p);
    // The optional string compares equal to the expected text only when a problem is reported.
    ASSERT_EQ(kdf_costs_problem(params), prefix + c.message) << c.message;

    auto derived = derive_wrapping_key(as_bytes("pw"), params);
    ASSERT_FALSE(derived.ok()) << c.message;
    // derive_wrapping_key returns the same text as kdf_costs_problem.
    EXPECT_EQ(derived.error().text(), prefix + c.message);

    // Not "bad passphrase": no passphrase could have helped.
    EncryptedBlob blob;
    // The blob is never decoded, because unwrap_secret refuses the costs before it looks at the
    // blob.
    blob.nonce = "AAAAAAAAAAAAAAAA";
    blob.ciphertext = "AAAA";
    auto unwrapped = unwrap_secret(as_bytes("pw"), blob, params);
    ASSERT_FALSE(unwrapped.ok()) << c.message;
    EXPECT_EQ(unwrapped.error().kind(), CryptoError::Kind::Crypto);
    EXPECT_EQ(unwrapped.error().text(), prefix + c.message);

    // wrap_secret also fails, since it derives the key first.
    EXPECT_FALSE(wrap_secret(as_bytes("pw"), as_bytes("s"), params).ok()) << c.message;
  }
}

TEST(KdfCeilings, TheCeilingsThemselvesAndTheDefaultsAreAccepted) {
  // The ceilings are inclusive, so values equal to them pass.
  EXPECT_EQ(kdf_costs_problem(
                kdf_params("c29tZXNhbHQ=", kMaxKdfMemoryCost, kMaxKdfTimeCost, kMaxKdfParallelism)),
            std::nullopt);
  EXPECT_EQ(kdf_costs_problem(KdfParams{}), std::nullopt);
  // The parameter checks of the derivation keep their order and words below the ceilings.
  auto small = derive_wrapping_key(as_bytes("pw"), kdf_params("c29tZXNhbHQ=", 7, 65, 1));
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().text(), "invalid Argon2 params: memory cost is too small");
}

}  // namespace
}  // namespace quvar::crypto
