// Certificate fingerprints and verification (signature, key binding, validity period).
#include <gtest/gtest.h>

#include <string>

#include "record_fixtures.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/timestamp.hpp"
#include "support/temp_dir.hpp"

namespace quvar::format {
namespace {

using namespace testing;

// Digests computed outside this code base (Python's hashlib.sha3_256).
TEST(CertificateFingerprint, KnownAnswers) {
  // The no-argument `cert()` fixture and the five-string overload are pinned against digests
  // computed elsewhere, so any change to the field order or the joining changes these texts.
  EXPECT_EQ(compute_certificate_fingerprint(cert()),
            "b133e9324b8ddc4ef8dee09082fb443b827604b877e2d51aefe76c19b7506467");
  // Colons inside the texts are not escaped: moving one between fields changes nothing but the
  // digest of the joined text.
  EXPECT_EQ(compute_certificate_fingerprint("0123456789abcdef", "ca:root", "b:ob@example.org",
                                            kFpB, "2027-01-02T03:04:05Z"),
            "b6c4527a674ea6fbc06ee2dcdd20c04bd5f8a55b29a612746fabdb28c55f564f");
  // Five empty fields are accepted and still give a fixed digest, so the function has no failure
  // path on empty input.
  EXPECT_EQ(compute_certificate_fingerprint("", "", "", "", ""),
            "2fdbad67e6c367040d856c01f79fe8b75d4adbbd85ee80f97e20523d13fab45b");
}

// Each edit is applied to a fresh copy of `cert()`. Only serial, issuer, subject, the subject
// key's stored fingerprint and not_after move the digest. Every other field must therefore be
// protected by another check in `verify_certificate` or not at all.
TEST(CertificateFingerprint, CoversExactlyFiveMembers) {
  const std::string base = compute_certificate_fingerprint(cert());
  auto changed = [&](auto edit) {
    QCertFile c = cert();
    edit(c);
    return compute_certificate_fingerprint(c) != base;
  };
  EXPECT_TRUE(changed([](QCertFile& c) { c.serial = "0123456789abcdee"; }));
  EXPECT_TRUE(changed([](QCertFile& c) { c.issuer += "x"; }));
  EXPECT_TRUE(changed([](QCertFile& c) { c.subject += "x"; }));
  EXPECT_TRUE(changed([](QCertFile& c) { c.subject_public_key.fingerprint[0] = 'b'; }));
  EXPECT_TRUE(changed([](QCertFile& c) { c.validity.not_after[3] = '8'; }));
  // not_before lies outside the digest, so an edit to it is caught only by the time check.
  EXPECT_FALSE(changed([](QCertFile& c) { c.validity.not_before[3] = '0'; }));
  EXPECT_FALSE(changed([](QCertFile& c) { c.key_usage.bits = 0; }));
  EXPECT_FALSE(changed([](QCertFile& c) { c.suite_name = "PQ3"; }));
  EXPECT_FALSE(changed([](QCertFile& c) { c.self_signed = true; }));
  // The raw key is outside the digest; the binding check in `verify_certificate` covers it (see
  // the swap cases below).
  EXPECT_FALSE(changed([](QCertFile& c) { c.subject_public_key.sig_public_key = "AAAA"; }));
}

// A key bundle of the fake signer with a correct identity fingerprint.
struct Bundle {
  SecretBytes sig_secret;
  QPubFile pub;
};

// Builds a deterministic key set. The secret is seed, seed+1, …, seed+31 (wrapping as uint8, e.g.
// seed 99 gives 99..130), and the KEM key is 64 copies of the seed. The identity fingerprint is
// computed over the same subject, display name, default organization, suite and raw keys. The
// binding check can therefore recompute it, and any later change to those members breaks the
// match.
Bundle bundle(const std::string& subject, std::uint8_t seed, crypto::SuiteId suite) {
  Bundle b;
  b.sig_secret = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) b.sig_secret[i] = static_cast<std::uint8_t>(seed + i);
  Bytes sig_pub = FakeSigner::public_key_of(b.sig_secret);
  Bytes kem_pub(64, seed);
  b.pub.suite_id = crypto::suite_number(suite);
  b.pub.suite_name = std::string(crypto::suite_display_name(suite));
  b.pub.subject = subject;
  b.pub.display_name = "Name of " + subject;
  b.pub.key_id = "00000000-0000-4000-8000-000000000001";
  b.pub.kem_public_key = base64_encode(kem_pub);
  b.pub.sig_public_key = base64_encode(sig_pub);
  b.pub.fingerprint = hex_encode(crypto::identity_fingerprint(
      {b.pub.subject, b.pub.display_name, b.pub.organization}, suite, kem_pub, sig_pub));
  b.pub.key_usage.bits = 15;
  b.pub.created_at = "2026-01-01T00:00:00Z";
  return b;
}

// Dereferencing assumes the fixed texts parse; the validity period is one year, from 2026-03-01 to
// 2027-03-01.
const std::uint64_t kIssued = *parse_utc_timestamp("2026-03-01T12:00:00Z");
const std::uint64_t kExpires = *parse_utc_timestamp("2027-03-01T12:00:00Z");

// Issued the way the issuing command does it: fingerprint, then a signature over its hex text.
QCertFile issue(const Bundle& issuer, const QPubFile& subject, const FakeSigner& signer) {
  QCertFile c;
  c.serial = "00112233aabbccdd";
  c.issuer = issuer.pub.subject;
  c.subject = subject.subject;
  c.suite_id = issuer.pub.suite_id;
  c.suite_name = issuer.pub.suite_name;
  c.subject_public_key = subject;
  c.validity = {utc_timestamp(kIssued), utc_timestamp(kExpires)};
  c.key_usage.bits = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kVerify;
  // Computed after all five covered fields are set; the members assigned afterwards lie outside
  // the digest and do not invalidate it.
  c.certificate_fingerprint = compute_certificate_fingerprint(c);
  // The issuer signs the ASCII hex text of the fingerprint, not the raw digest bytes, under the
  // suite named by the issuer's suite id.
  auto sig = signer.sig_sign(*crypto::suite_from_number(c.suite_id), issuer.sig_secret,
                             as_bytes(c.certificate_fingerprint));
  c.issuer_signature = base64_encode(*sig);
  c.signature_algorithm = "ML-DSA-87";
  // Decided only by equal subject names; the flag is outside both the digest and verification.
  c.self_signed = issuer.pub.subject == subject.subject;
  return c;
}

// By default verifies one day after issuance, inside the period. On an error it records a failure
// and returns FingerprintMismatch, so a case expecting no problem fails as well.
std::optional<CertProblem> problem(const QCertFile& c, std::uint64_t now = kIssued + 86400) {
  FakeSigner signer;
  auto v = verify_certificate(c, signer, now);
  EXPECT_TRUE(v.ok()) << "unexpected error";
  return v.ok() ? v->problem : std::optional<CertProblem>(CertProblem::FingerprintMismatch);
}

TEST(CertificateVerify, VerdictsOfTheRules) {
  FakeSigner signer;
  const Bundle alice = bundle("alice@example.org", 1, crypto::SuiteId::PQ5);
  const Bundle mallory = bundle("mallory@example.org", 99, crypto::SuiteId::PQ5);
  const QCertFile self = issue(alice, alice.pub, signer);
  using P = CertProblem;

  EXPECT_EQ(problem(self), std::nullopt);
  // Boundaries of the validity period are inside it.
  EXPECT_EQ(problem(self, kIssued), std::nullopt);
  // kExpires itself is still valid: both ends of the period are inclusive.
  EXPECT_EQ(problem(self, kExpires), std::nullopt);
  // One second past either end gives the matching verdict.
  EXPECT_EQ(problem(self, kExpires + 1), P::Expired);
  EXPECT_EQ(problem(self, kIssued - 1), P::NotYetValid);

  struct Case {
    const char* what;
    std::function<void(QCertFile&)> edit;
    std::optional<P> verdict;
  };
  const Case cases[] = {
      {"edited serial", [](QCertFile& c) { c.serial[0] = 'f'; }, P::FingerprintMismatch},
      {"edited not_after", [](QCertFile& c) { c.validity.not_after = "2099-01-01T00:00:00Z"; },
       P::FingerprintMismatch},
      {"upper-case stored fingerprint",
       [](QCertFile& c) {
         // The recomputed fingerprint is lower-case hex and the comparison is case-sensitive, so
         // the same digest in upper case is a mismatch.
         for (char& ch : c.certificate_fingerprint) ch = static_cast<char>(std::toupper(ch));
       },
       P::FingerprintMismatch},
      {"edited not_before, still inside",
       [](QCertFile& c) { c.validity.not_before = "2026-02-01T00:00:00Z"; }, std::nullopt},
      {"edited key usage and flags",
       [](QCertFile& c) {
         // None of these three members is covered by the digest or read by verification, so the
         // edited certificate still passes.
         c.key_usage.bits = 0;
         c.self_signed = false;
         c.suite_name = "PQ3";
       },
       std::nullopt},
      {"not_before moved past now",
       [](QCertFile& c) { c.validity.not_before = "2026-12-01T00:00:00Z"; }, P::NotYetValid},
      {"not_before not a time",
       [](QCertFile& c) { c.validity.not_before = "yesterday"; }, P::ValidityMalformed},
      {"signature of another key",
       [&](QCertFile& c) {
         // The fingerprint is genuine, but the signature comes from a key other than the one
         // stored in the certificate.
         auto sig = signer.sig_sign(crypto::SuiteId::PQ5, mallory.sig_secret,
                                    as_bytes(c.certificate_fingerprint));
         c.issuer_signature = base64_encode(*sig);
       },
       P::SignatureInvalid},
      // Key swap: a signing key of the attacker's own beside the subject's stored fingerprint,
      // signed with it. The fingerprint rule does not cover the keys; the binding check does.
      {"signature key swapped",
       [&](QCertFile& c) {
         // The swapped key does verify the new signature; only the stored subject fingerprint,
         // recomputed from the keys, no longer matches.
         c.subject_public_key.sig_public_key = mallory.pub.sig_public_key;
         auto sig = signer.sig_sign(crypto::SuiteId::PQ5, mallory.sig_secret,
                                    as_bytes(c.certificate_fingerprint));
         c.issuer_signature = base64_encode(*sig);
       },
       P::SubjectKeyMismatch},
      {"encryption key swapped",
       [&](QCertFile& c) { c.subject_public_key.kem_public_key = mallory.pub.kem_public_key; },
       P::SubjectKeyMismatch},
      {"display name changed",
       [](QCertFile& c) { c.subject_public_key.display_name = "Someone Else"; },
       P::SubjectKeyMismatch},
      {"subject key suite unknown", [](QCertFile& c) { c.subject_public_key.suite_id = 0x300; },
       P::SubjectKeyMismatch},
  };
  // Each case edits a fresh copy of the valid self-signed certificate.
  for (const Case& c : cases) {
    QCertFile edited = self;
    c.edit(edited);
    EXPECT_EQ(problem(edited), c.verdict) << c.what;
  }
}

// The signature is checked against the subject key carried in the certificate. A certificate
// properly signed by a different CA key is therefore SignatureInvalid.
TEST(CertificateVerify, OnlyTheSubjectsOwnKeyVerifies) {
  FakeSigner signer;
  const Bundle ca = bundle("ca@example.org", 7, crypto::SuiteId::PQ3);
  const Bundle bob = bundle("bob@example.org", 8, crypto::SuiteId::PQ3);
  QCertFile c = issue(ca, bob.pub, signer);
  EXPECT_FALSE(c.self_signed);
  EXPECT_EQ(problem(c), CertProblem::SignatureInvalid);
  // `signer` is the one `issue()` used; `problem()` verifies with its own. This checks that
  // issuing signed under PQ3, taken from the CA's suite id.
  EXPECT_EQ(signer.last_suite, crypto::SuiteId::PQ3);
}

TEST(CertificateVerify, ErrorsThatAreNotVerdicts) {
  FakeSigner signer;
  const Bundle alice = bundle("alice@example.org", 1, crypto::SuiteId::PQ5);
  const QCertFile self = issue(alice, alice.pub, signer);
  using K = CertVerifyError::Kind;
  struct Case {
    const char* what;
    std::function<void(QCertFile&)> edit;
    K kind;
  };
  const Case cases[] = {
      {"unknown suite", [](QCertFile& c) { c.suite_id = 0x0300; }, K::UnsupportedSuite},
      {"subject key not Base64",
       [](QCertFile& c) { c.subject_public_key.sig_public_key = "not base64"; }, K::BadSubjectKey},
      {"signature not Base64", [](QCertFile& c) { c.issuer_signature = "@@@@"; },
       K::BadIssuerSignature},
      {"key of the wrong length",
       [](QCertFile& c) { c.subject_public_key.sig_public_key = base64_encode(Bytes(31, 1)); },
       K::Verification},
  };
  for (const Case& c : cases) {
    QCertFile edited = self;
    c.edit(edited);
    auto v = verify_certificate(edited, signer, kIssued);
    ASSERT_FALSE(v.ok()) << c.what;
    EXPECT_EQ(v.error().kind, c.kind) << c.what;
  }
  QCertFile unknown = self;
  unknown.suite_id = 0x0300;
  // The error carries the unrecognised suite id.
  EXPECT_EQ(verify_certificate(unknown, signer, kIssued).error().suite_id, 0x0300);
  QCertFile short_key = self;
  short_key.subject_public_key.sig_public_key = base64_encode(Bytes(31, 1));
  auto v = verify_certificate(short_key, signer, kIssued);
  // A verification error keeps the underlying crypto error as its cause, with its message text.
  EXPECT_EQ(v.error().cause->message(),
            "cryptographic operation failed: invalid signature public key length");
  // A tampered fingerprint is a verdict before anything else is looked at.
  QCertFile both = unknown;
  both.serial = "ffffffffffffffff";
  // `both` also carries the unknown suite that alone would be an error, yet the result is a
  // verdict. The fingerprint comparison therefore runs before the suite lookup.
  EXPECT_EQ(problem(both), CertProblem::FingerprintMismatch);
}

TEST(CertificateVerify, IssuedCertificateSurvivesSaveAndLoad) {
  FakeSigner signer;
  const Bundle alice = bundle("alice@example.org", 1, crypto::SuiteId::MtePq5);
  ::quvar::testing::TempDir dir;
  QCertFile c = issue(alice, alice.pub, signer);
  ASSERT_TRUE(save_cert_file(dir / "a.qcert", c).ok());
  auto loaded = load_cert_file(dir / "a.qcert");
  ASSERT_TRUE(loaded.ok());
  // Every member survives the file round trip unchanged, and the loaded MtePq5 certificate still
  // verifies.
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(problem(*loaded), std::nullopt);
}

TEST(CertificateVerify, ProblemsHaveTexts) {
  for (auto p : {CertProblem::FingerprintMismatch, CertProblem::SignatureInvalid,
                 CertProblem::SubjectKeyMismatch, CertProblem::NotYetValid, CertProblem::Expired,
                 CertProblem::ValidityMalformed}) {
    // Each listed problem maps to a non-empty text.
    EXPECT_FALSE(cert_problem_text(p).empty());
  }
  EXPECT_EQ(cert_problem_text(CertProblem::Expired), "certificate has expired");
}

}  // namespace
}  // namespace quvar::format
