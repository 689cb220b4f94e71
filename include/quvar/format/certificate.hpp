#pragma once
// Certificates (.qcert): a subject's whole public key record bound to an issuer's signature over
// the certificate fingerprint.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::format {

struct Validity {
  std::string not_before;
  std::string not_after;
  bool operator==(const Validity&) const = default;
};

struct QCertFile {
  std::string type = "qcert";
  std::string version = "1.0";
  std::string serial;  // 16 lower-case hex digits
  std::string issuer;
  std::string subject;
  std::uint16_t suite_id = 0;  // the issuer's suite
  std::string suite_name;
  QPubFile subject_public_key;
  Validity validity;
  crypto::KeyUsage key_usage;
  std::string certificate_fingerprint;  // 64 lower-case hex digits
  std::string issuer_signature;         // Base64
  std::string signature_algorithm;
  bool self_signed = false;

  bool operator==(const QCertFile&) const = default;
};

// Io, Json, or MalformedKey "expected type 'qcert', got '{}'". The embedded public key record's
// own type is not checked.
Result<QCertFile, CryptoError> load_cert_file(const std::filesystem::path& path,
                                             RecordSource source = RecordSource::Named);
Result<QCertFile, JsonError> cert_file_from_json(std::string_view text);
std::string cert_file_to_json(const QCertFile& cert);
// In place, mode 0644.
Result<void, CryptoError> save_cert_file(const std::filesystem::path& path, const QCertFile& cert);

// SHA3-256 of "{serial}:{issuer}:{subject}:{subject key fingerprint}:{not_after}" (colons inside
// the texts not escaped), as 64 lower-case hex digits.
std::string compute_certificate_fingerprint(std::string_view serial, std::string_view issuer,
                                            std::string_view subject,
                                            std::string_view subject_fingerprint,
                                            std::string_view not_after);
std::string compute_certificate_fingerprint(const QCertFile& cert);

// The identity fingerprint a public key record should carry, recomputed from its subject, names,
// suite and Base64 keys; none when its suite is unknown or a key is not Base64.
std::optional<std::string> recompute_identity_fingerprint(const QPubFile& pub);

// Why a certificate is not valid (a verdict, not an error).
enum class CertProblem : std::uint8_t {
  FingerprintMismatch,  // stored certificate fingerprint differs from the recomputed one
  SignatureInvalid,     // the signature does not verify
  SubjectKeyMismatch,   // the embedded keys do not give the subject's stored fingerprint
  NotYetValid,          // now < not_before
  Expired,              // now > not_after
  ValidityMalformed,    // a date is not a timestamp text
};
// A short description for messages, e.g. "certificate has expired".
std::string_view cert_problem_text(CertProblem p);

struct CertVerdict {
  std::optional<CertProblem> problem;  // none: valid
  bool valid() const { return !problem.has_value(); }
};

// Errors of verification that are not verdicts.
struct CertVerifyError {
  enum class Kind : std::uint8_t {
    UnsupportedSuite,     // suite_id is none of the four: "unsupported suite id: 0x{:04x}"
    BadSubjectKey,        // subject sig_public_key is not Base64
    BadIssuerSignature,   // issuer_signature is not Base64
    Verification,         // the provider failed (wrong key or signature length ...)
  };
  Kind kind;
  std::uint16_t suite_id = 0;
  std::optional<CryptoError> cause;  // for Verification
};

// In this order: the stored certificate fingerprint must equal the recomputed one; the suite
// must be known (else error); the subject's signature key and the issuer signature must be
// Base64 (else error); the signature over the fingerprint's 64 ASCII bytes must verify with the
// subject's own key (a provider failure is an error); the embedded subject keys must give the
// subject record's stored identity fingerprint; and `now` must lie within
// not_before <= now <= not_after.
Result<CertVerdict, CertVerifyError> verify_certificate(const QCertFile& cert,
                                                        const provider::CryptoProvider& provider,
                                                        std::uint64_t now_unix);

}  // namespace quvar::format
