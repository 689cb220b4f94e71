// Signatures and certificates with the real post-quantum provider: sizes and verdicts end to end.
#include <gtest/gtest.h>

#include <cstdint>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::format {
namespace {

using crypto::SuiteId;

// Holds the signature key pair and the public-key record built from it; the KEM pair survives only
// as the record's encoded public key.
struct RealBundle {
  provider::SigKeypair sig;
  QPubFile pub;
};

// Makes fresh KEM and signature keys for the suite and fills a public-key record with base64
// public keys, a hex identity fingerprint over the subject, the suite and both public keys, and a
// creation time read from the clock.
RealBundle make_bundle(const provider::CryptoProvider& p, SuiteId suite, const std::string& who) {
  auto kem = p.kem_keypair(suite);
  auto sig = p.sig_keypair(suite);
  EXPECT_TRUE(kem.ok() && sig.ok());
  RealBundle b{std::move(sig).value(), {}};
  b.pub.suite_id = crypto::suite_number(suite);
  b.pub.suite_name = std::string(crypto::suite_display_name(suite));
  b.pub.subject = who;
  b.pub.key_id = "00000000-0000-4000-8000-000000000002";
  b.pub.kem_public_key = base64_encode(kem->public_key);
  b.pub.sig_public_key = base64_encode(b.sig.public_key);
  b.pub.fingerprint = hex_encode(
      crypto::identity_fingerprint({who, {}, {}}, suite, kem->public_key, b.sig.public_key));
  b.pub.key_usage.bits = 15;
  b.pub.created_at = utc_timestamp_now();
  return b;
}

// Valid for 30 days from `from`, the moment the test checks against: no second read of the clock
// can fall after it.
QCertFile self_signed(const provider::CryptoProvider& p, const RealBundle& b, SuiteId suite,
                      std::uint64_t from) {
  QCertFile c;
  c.serial = "0011223344556677";
  c.issuer = c.subject = b.pub.subject;
  c.suite_id = crypto::suite_number(suite);
  c.suite_name = std::string(crypto::suite_display_name(suite));
  c.subject_public_key = b.pub;
  c.validity = {utc_timestamp(from), utc_timestamp(from + 30 * 86400)};
  // The fingerprint is taken after the names, suite, subject key and validity are set, and the
  // issuer signature signs its text bytes with the subject's own secret key.
  c.certificate_fingerprint = compute_certificate_fingerprint(c);
  c.issuer_signature =
      base64_encode(*p.sig_sign(suite, b.sig.secret_key, as_bytes(c.certificate_fingerprint)));
  c.signature_algorithm = std::string(crypto::suite_signature_algorithm(suite));
  c.self_signed = true;
  return c;
}

TEST(RealProvider, DetachedSignaturesOfBothParameterSets) {
  provider::OqsProvider p;
  // Both parameter sets run the same flow: sign, write to JSON and read back, verify, then check a
  // message changed by one bit.
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::PQ5Slh}) {
    auto keys = p.sig_keypair(suite);
    ASSERT_TRUE(keys.ok());
    const Fingerprint fp;
    const Bytes msg = to_bytes("release notes\n");
    auto s = sign_detached(msg, keys->secret_key, fp, suite, std::nullopt, p);
    ASSERT_TRUE(s.ok()) << s.error().message();
    auto back = signature_file_from_json(signature_file_to_json(*s));
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*verify_detached(*back, msg, keys->public_key, p));
    Bytes changed = msg;
    // Flipping the last bit turns the trailing newline 0x0a into 0x0b; verification then returns
    // false rather than an error.
    changed.back() ^= 1;
    EXPECT_FALSE(*verify_detached(*back, changed, keys->public_key, p));
  }
}

TEST(RealProvider, SelfSignedCertificateVerdicts) {
  provider::OqsProvider p;
  const auto now = *unix_now();
  RealBundle alice = make_bundle(p, SuiteId::PQ5, "alice@example.org");
  RealBundle mallory = make_bundle(p, SuiteId::PQ5, "mallory@example.org");
  QCertFile c = self_signed(p, alice, SuiteId::PQ5, now);
  auto v = verify_certificate(c, p, now);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->valid());

  // Swapping in another signature key and signing with it passes the signature step only.
  QCertFile swapped = c;
  // The stored fingerprint is not recomputed, so the new signature over it verifies under the
  // second bundle's key while the fingerprint no longer matches the subject key.
  swapped.subject_public_key.sig_public_key = mallory.pub.sig_public_key;
  swapped.issuer_signature = base64_encode(
      *p.sig_sign(SuiteId::PQ5, mallory.sig.secret_key, as_bytes(c.certificate_fingerprint)));
  EXPECT_EQ(verify_certificate(swapped, p, now)->problem, CertProblem::SubjectKeyMismatch);

  // 31 days after issue is past the 30-day window, which gives an Expired verdict rather than an
  // error.
  EXPECT_EQ(verify_certificate(c, p, now + 31 * 86400)->problem, CertProblem::Expired);

  // A PQ3 subject key under a PQ5 certificate is refused by the provider: an error.
  RealBundle small = make_bundle(p, SuiteId::PQ3, "small@example.org");
  QCertFile mixed = self_signed(p, small, SuiteId::PQ3, now);
  // Only the suite number changes after fingerprinting and signing; the keys and the signature
  // stay PQ3.
  mixed.suite_id = crypto::suite_number(SuiteId::PQ5);
  auto e = verify_certificate(mixed, p, now);
  ASSERT_FALSE(e.ok());
  // The mismatch ends as an error of kind Verification, not as a CertProblem verdict.
  EXPECT_EQ(e.error().kind, CertVerifyError::Kind::Verification);
}

}  // namespace
}  // namespace quvar::format
