/*
 * Builds the fixed records for the golden-file tests: key, public-key, certificate, tau and
 * signature records. Most come in a full form with every optional field set and a reduced form
 * made by copying the full one and then clearing or changing fields. Shared fingerprint strings,
 * KDF parameters and blobs feed several records. golden() reads the expected file of the same name
 * from the source tree. FakeSigner gives deterministic signing and verifying built on SHA3-256, so
 * signed records can be checked without real key pairs.
 */
#pragma once
// The records the golden files hold (golden/make_golden.py writes the same data with Python).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "container_sha3.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/provider/provider.hpp"
#include "support/files.hpp"
#include "support/test_provider.hpp"

namespace quvar::format::testing {

// Sixty-four hex characters: "0f" repeated 32 times.
inline const std::string kFpA = [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "0f";
  return s;
}();
// Also 64 hex characters: "a1b2c3d4" repeated eight times.
inline const std::string kFpB = [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "a1b2c3d4";
  return s;
}();
// Puts multi-byte UTF-8, a double quote, a backslash, a slash, tab, newline and the control bytes
// 0x01, 0x1f, 0x7f, backspace, form feed and carriage return into one value, used as key_full's
// display name.
inline const std::string kOdd =
    "Zo\xc3\xab \"Q\" \\ a/b \xe2\x9c\x93\ttab\nline\x01\x1f\x7f\b\f\r";

inline std::string golden(const std::string& name) {
  // The path is QUVAR_SOURCE_DIR followed by /tests/golden/ and the name, so the build must define
  // QUVAR_SOURCE_DIR.
  return ::quvar::testing::read_file(std::string(QUVAR_SOURCE_DIR) + "/tests/golden/" + name);
}

inline crypto::KdfParams kdf() {
  // Only the salt is set; every other KDF parameter keeps its default.
  crypto::KdfParams k;
  k.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
  return k;
}

inline crypto::EncryptedBlob blob(std::string nonce, std::string ciphertext) {
  crypto::EncryptedBlob b;
  b.nonce = std::move(nonce);
  b.ciphertext = std::move(ciphertext);
  return b;
}

inline QKeyFile key_full() {
  QKeyFile k;
  k.suite_id = 257;
  k.suite_name = "PQ5";
  k.subject = "alice@example.org";
  k.display_name = kOdd;
  k.organization = "Acme";
  k.key_id = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
  k.fingerprint = kFpA;
  k.kdf = kdf();
  k.kem_secret_encrypted = blob("bm0hP0Vke85qRKEx", "a2DxXZJdZ9MwwF5hdSPmFAY9TJb7");
  k.sig_secret_encrypted = blob("MTZoWYP8Xkw0DDWk", "c2soGNEjV0GvzW==");
  k.kem_public_key = "S0VNUFVC";
  k.sig_public_key = "U0lHUFVC";
  k.key_usage.bits = 15;
  k.export_policy = ExportPolicy::NonExportable;
  k.hardware_bound = false;
  k.created_at = "2026-01-02T03:04:05Z";
  k.expires_at = "2027-01-02T03:04:05Z";
  return k;
}

inline QKeyFile key_minimal() {
  // Copies key_full, removes display name, organization and expiry, and switches to suite 256
  // (PQ3), no usage bits and a hardware-bound export policy with its flag set.
  QKeyFile k = key_full();
  k.display_name.reset();
  k.organization.reset();
  k.expires_at.reset();
  k.suite_id = 256;
  k.suite_name = "PQ3";
  k.key_usage.bits = 0;
  k.export_policy = ExportPolicy::HardwareBound;
  k.hardware_bound = true;
  return k;
}

inline QPubFile pub_full() {
  QPubFile p;
  p.suite_id = 258;
  p.suite_name = "PQ5-SLH";
  p.subject = "bob@example.org";
  p.display_name = "Bob";
  // Present but empty, while pub_minimal leaves it absent, so both cases are covered.
  p.organization = "";
  p.key_id = "00000000-0000-4000-8000-000000000000";
  p.fingerprint = kFpB;
  p.kem_public_key = "S0VN";
  p.sig_public_key = "U0lH";
  p.key_usage.bits = crypto::KeyUsage::kSign | crypto::KeyUsage::kVerify;
  p.policy_hash = "policy";
  p.created_at = "2026-01-02T03:04:05Z";
  p.expires_at = "2026-12-31T23:59:59Z";
  return p;
}

inline QPubFile pub_minimal() {
  QPubFile p = pub_full();
  p.display_name.reset();
  p.organization.reset();
  p.policy_hash.reset();
  p.expires_at.reset();
  return p;
}

inline QCertFile cert() {
  QCertFile c;
  c.serial = "0123456789abcdef";
  c.issuer = "ca:root";
  c.subject = "bob@example.org";
  c.suite_id = 257;
  c.suite_name = "PQ5";
  // Embeds the reduced public key; the fingerprint and issuer signature are fixed values, not
  // computed from this record.
  c.subject_public_key = pub_minimal();
  c.validity = {"2026-01-02T03:04:05Z", "2027-01-02T03:04:05Z"};
  c.key_usage.bits = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kVerify;
  c.certificate_fingerprint = kFpA;
  c.issuer_signature = "U0lHTkFUVVJF";
  c.signature_algorithm = "ML-DSA-87";
  c.self_signed = false;
  return c;
}

inline QTauFile tau_full() {
  QTauFile t;
  t.suite_id = 512;
  t.suite_name = "MTE-PQ5";
  t.key_fingerprint = kFpB;
  t.section_count = 8;
  t.policy_label = "default";
  t.created_at = "2026-01-02T03:04:05Z";
  t.expires_at = "2026-06-01T00:00:00Z";
  t.kdf = kdf();
  t.tau_encrypted = blob("dGF1bm9uY2UxMjM0", "dGO3BZLyP0DqmV==");
  return t;
}

inline QTauFile tau_minimal() {
  QTauFile t = tau_full();
  t.expires_at.reset();
  // A count outside the 1..64 range that sealing accepts.
  t.section_count = 255;
  t.policy_label = "high-assurance";
  return t;
}

inline SignatureFile sig_context() {
  SignatureFile s;
  s.suite_id = 256;
  s.suite_name = "PQ3";
  s.algorithm = "ML-DSA-65";
  s.signer_fingerprint = kFpA;
  s.created_at = "2026-01-02T03:04:05Z";
  s.context = "release 1.2 \xc3\xa9";
  s.signature = "c2lnbmF0dXJl";
  return s;
}

inline SignatureFile sig_plain() {
  SignatureFile s = sig_context();
  // Same record with the context absent.
  s.context.reset();
  return s;
}

// A stand-in signer with the provider's interface: secret key 32 bytes, public key = SHA3(secret),
// signature = SHA3(public key || message). Not a signature scheme; it only lets the record
// operations be tested without the post-quantum algorithms.
class FakeSigner final : public ::quvar::testing::TestProvider {
 public:
  static Bytes public_key_of(ByteView secret) {
    // The public key is the 32-byte SHA3-256 of the secret, so sign and verify agree for any
    // 32-byte secret.
    auto d = detail::sha3_256(secret);
    return Bytes(d.begin(), d.end());
  }
  FakeSigner() {
    name = "fake";
    sig_sign_with = [this](crypto::SuiteId suite, ByteView secret_key,
                           ByteView message) -> Result<Bytes, CryptoError> {
      // The suite is recorded even when the key is then refused.
      last_suite = suite;
      if (secret_key.size() != 32)
        return Err{CryptoError::crypto("invalid signature secret key length")};
      Bytes pk = public_key_of(secret_key);
      // Signs the digest of the derived public key followed by the message.
      auto d = detail::sha3_256({pk, message});
      return Bytes(d.begin(), d.end());
    };
    sig_verify_with = [this](crypto::SuiteId suite, ByteView public_key, ByteView message,
                             ByteView signature) -> Result<bool, CryptoError> {
      last_suite = suite;
      // Counts every call, including ones that end in an error.
      ++verify_calls;
      if (public_key.size() != 32)
        return Err{CryptoError::crypto("invalid signature public key length")};
      // Signatures longer than 32 bytes are an error and shorter ones a plain false, while a
      // 32-byte signature must equal the digest byte for byte.
      if (signature.size() > 32) return Err{CryptoError::crypto("invalid signature length")};
      auto d = detail::sha3_256({public_key, message});
      return signature.size() == 32 && std::equal(d.begin(), d.end(), signature.begin());
    };
  }
  // Suite of the most recent sign or verify call; empty until one is made.
  mutable std::optional<crypto::SuiteId> last_suite;
  // Counts verify calls only; signing leaves it unchanged.
  mutable int verify_calls = 0;
};

}  // namespace quvar::format::testing
