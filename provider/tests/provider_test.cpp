/*
 * Exercises the post-quantum provider end to end: each suite's KEM and signature operations are
 * run through key generation, use and tampering, and sizes are checked against a table of expected
 * lengths per security level. Length checks on inputs are pinned down, including which error wins
 * when several inputs are wrong. A swapped-in random source shows how a failing randomness draw
 * surfaces as an error. Streamed signing and verifying are compared against whole-message signing
 * over a multi-MiB message fed in uneven pieces.
 */
#include "quvar/provider/provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "oqs_status.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::provider {
namespace {

using crypto::kAllSuites;
using Kind = CryptoError::Kind;

// Expected byte lengths for one security level; sig_max is an upper bound, since signature length
// may vary between signings.
struct Sizes {
  std::size_t kem_pk, kem_sk, kem_ct, sig_pk, sig_sk, sig_max;
};
constexpr Sizes kLevel3{1184, 2400, 1088, 1952, 4000, 3293};
constexpr Sizes kLevel5{1568, 3168, 1568, 2592, 4864, 4595};
const Sizes& sizes_of(SuiteId s) {
  // Only PQ3 maps to the level-3 table; every other suite, PQ5Slh and MtePq5 included, is checked
  // against the level-5 one.
  return s == SuiteId::PQ3 ? kLevel3 : kLevel5;
}

std::string name_of(SuiteId s) {
  return std::string(crypto::suite_display_name(s));
}

// Checks both the kind and the full message, so a change to the "cryptographic operation failed: "
// prefix breaks every caller. The ASSERT returns only from this helper, so the calling test goes
// on after a success that was expected to fail.
template <class T>
void expect_crypto_error(const Result<T, CryptoError>& r, const std::string& text,
                         const std::string& what) {
  ASSERT_FALSE(r.ok()) << what;
  EXPECT_EQ(r.error().kind(), Kind::Crypto) << what;
  EXPECT_EQ(r.error().message(), "cryptographic operation failed: " + text) << what;
}

class Provider : public ::testing::Test {
 protected:
  OqsProvider provider;
};

TEST_F(Provider, NameProbeAndSelection) {
  EXPECT_EQ(provider.provider_name(), "liboqs");
  EXPECT_TRUE(provider.is_available());
  // select_provider hands back something dereferenced to a provider, and here it must be the same
  // backend as the one built directly.
  auto selected = select_provider();
  ASSERT_TRUE(selected.ok()) << selected.error().message();
  EXPECT_EQ((*selected)->provider_name(), "liboqs");
  EXPECT_TRUE((*selected)->is_available());
}

// Only -1 gets the general wording; every other non-zero status, positive or negative, gets the
// external-library text.
TEST(OqsStatus, GeneralErrorAndExternalFailuresAreWordedApart) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {-1, "OQS Error!"},
      {pq::kExternalLibError, "OQS error: OpenSSL call failed"},
      {1, "OQS error: OpenSSL call failed"},
      {-2, "OQS error: OpenSSL call failed"},
  };
  for (const auto& c : cases) {
    CryptoError e = oqs_status_error(c.status);
    EXPECT_EQ(e.kind(), Kind::Crypto);
    EXPECT_EQ(e.text(), c.text) << c.status;
  }
}

TEST_F(Provider, KemRoundTripAndSizesForEverySuite) {
  for (SuiteId suite : kAllSuites) {
    const Sizes& z = sizes_of(suite);
    auto kp = provider.kem_keypair(suite);
    ASSERT_TRUE(kp.ok()) << name_of(suite) << ": " << kp.error().message();
    EXPECT_EQ(kp->public_key.size(), z.kem_pk) << name_of(suite);
    EXPECT_EQ(kp->secret_key.size(), z.kem_sk) << name_of(suite);

    auto enc = provider.kem_encapsulate(suite, kp->public_key);
    ASSERT_TRUE(enc.ok()) << name_of(suite);
    EXPECT_EQ(enc->ciphertext.size(), z.kem_ct) << name_of(suite);
    // The shared secret is 32 bytes at both levels, unlike the keys and ciphertext.
    EXPECT_EQ(enc->shared_secret.size(), 32u) << name_of(suite);

    auto dec = provider.kem_decapsulate(suite, kp->secret_key, enc->ciphertext);
    ASSERT_TRUE(dec.ok()) << name_of(suite);
    EXPECT_EQ(Bytes(dec->view().begin(), dec->view().end()),
              Bytes(enc->shared_secret.view().begin(), enc->shared_secret.view().end()));

    // A ciphertext of the right length not made for this key is no error here: it just gives
    // another secret.
    Bytes tampered = enc->ciphertext;
    // Flipping the lowest bit of the first byte keeps the length valid, so the length checks pass
    // and the decapsulation itself has to produce the different secret.
    tampered[0] ^= 1;
    auto other = provider.kem_decapsulate(suite, kp->secret_key, tampered);
    ASSERT_TRUE(other.ok()) << name_of(suite);
    EXPECT_NE(Bytes(other->view().begin(), other->view().end()),
              Bytes(dec->view().begin(), dec->view().end()));
  }
}

TEST_F(Provider, SignatureRoundTripAndSizesForEverySuite) {
  const Bytes message = to_bytes("signed exactly as passed in");
  for (SuiteId suite : kAllSuites) {
    const Sizes& z = sizes_of(suite);
    auto kp = provider.sig_keypair(suite);
    ASSERT_TRUE(kp.ok()) << name_of(suite) << ": " << kp.error().message();
    EXPECT_EQ(kp->public_key.size(), z.sig_pk) << name_of(suite);
    EXPECT_EQ(kp->secret_key.size(), z.sig_sk) << name_of(suite);

    auto sig = provider.sig_sign(suite, kp->secret_key, message);
    ASSERT_TRUE(sig.ok()) << name_of(suite);
    EXPECT_GT(sig->size(), 0u);
    // Signatures are checked against a bound rather than an exact length.
    EXPECT_LE(sig->size(), z.sig_max) << name_of(suite);
    EXPECT_TRUE(*provider.sig_verify(suite, kp->public_key, message, *sig)) << name_of(suite);

    Bytes other_message = message;
    other_message.back() ^= 1;
    EXPECT_FALSE(*provider.sig_verify(suite, kp->public_key, other_message, *sig));
    Bytes bad_sig = *sig;
    // A single bit in the middle of the signature, away from the ends where a length or prefix
    // check alone might catch it.
    bad_sig[bad_sig.size() / 2] ^= 0x10;
    EXPECT_FALSE(*provider.sig_verify(suite, kp->public_key, message, bad_sig));

    // The empty message signs and verifies like any other.
    auto empty_sig = provider.sig_sign(suite, kp->secret_key, Bytes{});
    ASSERT_TRUE(empty_sig.ok());
    EXPECT_TRUE(*provider.sig_verify(suite, kp->public_key, Bytes{}, *empty_sig));
  }
}

TEST_F(Provider, LevelFiveSuitesShareKeysAndSignatures) {
  auto kem = provider.kem_keypair(SuiteId::PQ5);
  auto sig = provider.sig_keypair(SuiteId::PQ5);
  ASSERT_TRUE(kem.ok() && sig.ok());
  const Bytes message = to_bytes("made under PQ5");
  auto signature = provider.sig_sign(SuiteId::PQ5, sig->secret_key, message);
  ASSERT_TRUE(signature.ok());
  // Keys and signatures made under PQ5 are accepted by these two suites: the signature verifies
  // under them, and a ciphertext encapsulated under them decapsulates under PQ5 to the same
  // secret.
  for (SuiteId suite : {SuiteId::PQ5Slh, SuiteId::MtePq5}) {
    EXPECT_TRUE(*provider.sig_verify(suite, sig->public_key, message, *signature))
        << name_of(suite);
    auto enc = provider.kem_encapsulate(suite, kem->public_key);
    ASSERT_TRUE(enc.ok()) << name_of(suite);
    auto dec = provider.kem_decapsulate(SuiteId::PQ5, kem->secret_key, enc->ciphertext);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(Bytes(dec->view().begin(), dec->view().end()),
              Bytes(enc->shared_secret.view().begin(), enc->shared_secret.view().end()));
  }
}

// Fixes the order of checks: for decapsulation the secret key before the ciphertext, for
// verification the public key before the signature length. A signature one byte over sig_max is an
// error, while sig_max itself passes the length check.
TEST_F(Provider, InputLengthsAreCheckedInOrder) {
  for (SuiteId suite : kAllSuites) {
    const Sizes& z = sizes_of(suite);
    const std::string s = name_of(suite);
    expect_crypto_error(provider.kem_encapsulate(suite, Bytes(z.kem_pk - 1)),
                        "invalid KEM public key length", s + " short pk");
    expect_crypto_error(provider.kem_encapsulate(suite, Bytes(z.kem_pk + 1)),
                        "invalid KEM public key length", s + " long pk");
    expect_crypto_error(provider.kem_decapsulate(suite, Bytes(z.kem_sk + 1), Bytes(z.kem_ct)),
                        "invalid KEM secret key length", s + " sk");
    expect_crypto_error(provider.kem_decapsulate(suite, Bytes(z.kem_sk), Bytes(z.kem_ct - 1)),
                        "invalid KEM ciphertext length", s + " ct");
    // Both wrong: the secret key is reported.
    expect_crypto_error(provider.kem_decapsulate(suite, Bytes{}, Bytes{}),
                        "invalid KEM secret key length", s + " sk and ct");
    expect_crypto_error(provider.sig_sign(suite, Bytes(z.sig_sk - 1), to_bytes("m")),
                        "invalid signature secret key length", s + " sign sk");
    expect_crypto_error(provider.sig_verify(suite, Bytes(z.sig_pk + 1), to_bytes("m"), Bytes{}),
                        "invalid signature public key length", s + " verify pk");
    // A wrong public key is reported before an oversized signature.
    expect_crypto_error(
        provider.sig_verify(suite, Bytes(z.sig_pk - 1), to_bytes("m"), Bytes(z.sig_max + 1)),
        "invalid signature public key length", s + " verify pk and signature");
    expect_crypto_error(
        provider.sig_verify(suite, Bytes(z.sig_pk), to_bytes("m"), Bytes(z.sig_max + 1)),
        "invalid signature length", s + " signature one byte over");
  }
  // A level-3 public key is the wrong length for PQ5 and the right one for PQ3.
  auto pq3 = provider.kem_keypair(SuiteId::PQ3);
  ASSERT_TRUE(pq3.ok());
  // 1184 bytes against the expected 1568 for PQ5.
  expect_crypto_error(provider.kem_encapsulate(SuiteId::PQ5, pq3->public_key),
                      "invalid KEM public key length", "PQ3 key under PQ5");
  EXPECT_TRUE(provider.kem_encapsulate(SuiteId::PQ3, pq3->public_key).ok());
}

TEST_F(Provider, ShortOrMalformedSignaturesAreFalseNotErrors) {
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::PQ5}) {
    const Sizes& z = sizes_of(suite);
    auto kp = provider.sig_keypair(suite);
    ASSERT_TRUE(kp.ok());
    // Lengths from zero up to exactly sig_max pass the length check, so a garbage signature (every
    // byte 0xa5) must give ok(false), not an error.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, z.sig_max - 1, z.sig_max}) {
      auto r = provider.sig_verify(suite, kp->public_key, to_bytes("m"), Bytes(len, 0xa5));
      ASSERT_TRUE(r.ok()) << name_of(suite) << " length " << len;
      EXPECT_FALSE(*r) << name_of(suite) << " length " << len;
    }
  }
}

// Reports failure on every draw without filling the buffer.
bool failing_source(void*, std::uint8_t*, std::size_t) {
  return false;
}

TEST_F(Provider, RandomSourceFailureIsAnExternalLibraryError) {
  // Keys made before the source fails; every operation that draws randomness then fails.
  auto kem = provider.kem_keypair(SuiteId::PQ3);
  // Key generation draws randomness too, so the keys used below must exist before the failing
  // source is installed.
  auto sig = provider.sig_keypair(SuiteId::PQ5);
  ASSERT_TRUE(kem.ok() && sig.ok());
  pq::set_random_source(&failing_source, nullptr);
  auto kem_pair = provider.kem_keypair(SuiteId::PQ3);
  auto sig_pair = provider.sig_keypair(SuiteId::PQ5);
  auto encapsulated = provider.kem_encapsulate(SuiteId::PQ3, kem->public_key);
  auto signature = provider.sig_sign(SuiteId::PQ5, sig->secret_key, to_bytes("m"));
  // Restored before any check runs, so a failed expectation cannot leave the failing source in
  // place for later tests.
  pq::reset_random_source();
  expect_crypto_error(kem_pair, "OQS error: OpenSSL call failed", "kem keypair");
  expect_crypto_error(sig_pair, "OQS error: OpenSSL call failed", "sig keypair");
  expect_crypto_error(encapsulated, "OQS error: OpenSSL call failed", "encapsulate");
  expect_crypto_error(signature, "OQS error: OpenSSL call failed", "sign");
  // Shows the provider recovers once the default source is back.
  EXPECT_TRUE(provider.kem_keypair(SuiteId::PQ3).ok());
}

}  // namespace
}  // namespace quvar::provider

namespace quvar::provider {
namespace {

// Several MiB in uneven pieces: the digest must not depend on where the pieces break.
Bytes long_message() {
  // 3 << 20 is 3,145,728, plus one gives an odd total of 3,145,729 bytes.
  Bytes m((std::size_t{3} << 20) + 1);
  // Each byte is the low 8 bits of the sum; at i = 2 that is 262, stored as 6. The (i >> 12) term
  // shifts the pattern every 4096 bytes so it does not simply repeat.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  return m;
}

void feed_unevenly(ByteView m, const std::function<void(ByteView)>& update) {
  std::size_t piece = 1;
  for (std::size_t off = 0; off < m.size();) {
    const std::size_t n = std::min(piece, m.size() - off);
    update(m.subspan(off, n));
    off += n;
    // Pieces grow 1, 4, 13, 40, and so on up to 797,161, together 1,195,735 bytes; the next
    // request, 2,391,484, is clipped by the min to the 1,949,994 bytes left, so this message is
    // fed in 14 pieces.
    piece = piece > (std::size_t{1} << 20) ? 7 : piece * 3 + 1;
  }
}

// Each direction is crossed: a streamed signature checked by the whole-message verifier, and a
// whole-message signature checked by the streaming verifier.
TEST(StreamedSignatures, AgreeWithWholeMessageSigningBothWays) {
  const OqsProvider provider;
  const Bytes message = long_message();
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::PQ5}) {
    SCOPED_TRACE(std::string(crypto::suite_display_name(suite)));
    auto keys = std::move(provider.sig_keypair(suite)).value();

    auto signer = std::move(provider.sig_sign_stream(suite, keys.secret_key)).value();
    feed_unevenly(message, [&](ByteView p) { signer->update(p); });
    const Bytes streamed = std::move(signer->finish()).value();
    EXPECT_TRUE(*provider.sig_verify(suite, keys.public_key, message, streamed));

    const Bytes whole = std::move(provider.sig_sign(suite, keys.secret_key, message)).value();
    auto verifier = std::move(provider.sig_verify_stream(suite, keys.public_key, whole)).value();
    feed_unevenly(message, [&](ByteView p) { verifier->update(p); });
    EXPECT_TRUE(*verifier->finish());

    // One changed byte, wherever it is, makes the streamed verdict false.
    Bytes changed = message;
    // The flipped byte lies inside a large piece, so the verdict cannot hinge on a piece boundary.
    changed[changed.size() / 2] ^= 0x80;
    auto refuser = std::move(provider.sig_verify_stream(suite, keys.public_key, whole)).value();
    feed_unevenly(changed, [&](ByteView p) { refuser->update(p); });
    EXPECT_FALSE(*refuser->finish());
  }
}

// Lengths are checked when the stream is created, so a wrong key or signature is rejected before
// any update is fed.
TEST(StreamedSignatures, RefuseKeysAndSignaturesOfTheWrongLengthBeforeTheMessage) {
  const OqsProvider provider;
  const Bytes short_key(10, 1);
  auto s = provider.sig_sign_stream(SuiteId::PQ5, short_key);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "cryptographic operation failed: invalid signature secret key length");
  auto v = provider.sig_verify_stream(SuiteId::PQ5, short_key, Bytes(10));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(),
            "cryptographic operation failed: invalid signature public key length");
  const Bytes pk(2592, 0);
  // An all-zero key of the right PQ5 public-key length passes its check; 4596 is one byte over the
  // level-5 sig_max of 4595, so only the signature length is reported.
  auto too_long = provider.sig_verify_stream(SuiteId::PQ5, pk, Bytes(4596, 0));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "cryptographic operation failed: invalid signature length");
}

}  // namespace
}  // namespace quvar::provider
