/*
 * Reads, writes and checks certificate records stored as JSON. A table of fields per record type
 * maps each JSON key to a member and its codec; the same table drives both reading and writing.
 * Validity is nested inside the certificate through its own codec. The certificate fingerprint is
 * the SHA3-256 hex of a colon-joined text. verify_certificate recomputes that fingerprint,
 * verifies the issuer signature over it, checks that the subject's keys reproduce the subject's
 * identity fingerprint, and then checks the validity period. Problems found in the content come
 * back as a CertVerdict; failures to decode data or to run the verification come back as a
 * CertVerifyError.
 */
#include "quvar/format/certificate.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "container_sha3.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/timestamp.hpp"

namespace quvar::format {

using json::Field;
using json::Value;

namespace {

// Built once on the first call and shared by read_validity and validity_value.
const std::vector<Field<Validity>>& validity_fields() {
  static const std::vector<Field<Validity>> f = {
      json::required("not_before", &Validity::not_before, json::as_string),
      json::required("not_after", &Validity::not_after, json::as_string),
  };
  return f;
}

Result<Validity, JsonError> read_validity(json::Reader& r) {
  const auto& f = validity_fields();
  return json::read_record<Validity>(r, "struct Validity", f);
}

Value validity_value(const Validity& v) {
  return json::write_record<Validity>(v, validity_fields());
}

// Pairs the reader and the writer, so that Validity can be used as a field codec in cert_fields.
constexpr json::Codec as_validity{read_validity, validity_value};

const std::vector<Field<QCertFile>>& cert_fields() {
  using C = QCertFile;
  // This one table serves both cert_file_from_json and cert_file_to_json, so a field added here is
  // both read and written.
  static const std::vector<Field<C>> f = {
      json::required("type", &C::type, json::as_string),
      json::required("version", &C::version, json::as_string),
      json::required("serial", &C::serial, json::as_string),
      json::required("issuer", &C::issuer, json::as_string),
      json::required("subject", &C::subject, json::as_string),
      json::required("suite_id", &C::suite_id, json::as_u16),
      json::required("suite_name", &C::suite_name, json::as_string),
      json::required("subject_public_key", &C::subject_public_key, as_pub_file),
      json::required("validity", &C::validity, as_validity),
      json::required("key_usage", &C::key_usage, as_key_usage),
      json::required("certificate_fingerprint", &C::certificate_fingerprint, json::as_string),
      json::required("issuer_signature", &C::issuer_signature, json::as_string),
      json::required("signature_algorithm", &C::signature_algorithm, json::as_string),
      json::required("self_signed", &C::self_signed, json::as_bool),
  };
  return f;
}

Result<QCertFile, JsonError> read_cert_value(json::Reader& r) {
  const auto& f = cert_fields();
  return json::read_record<QCertFile>(r, "struct QCertFile", f);
}

}  // namespace

Result<QCertFile, JsonError> cert_file_from_json(std::string_view text) {
  // Parses the whole text as one document whose top-level value is read by read_cert_value.
  return json::read_document<QCertFile>(text, read_cert_value);
}

Result<QCertFile, CryptoError> load_cert_file(const std::filesystem::path& path,
                                             RecordSource source) {
  return load_record_file(path, "qcert", cert_file_from_json, source);
}

std::string cert_file_to_json(const QCertFile& c) {
  return json::write_pretty(json::write_record<QCertFile>(c, cert_fields()));
}

Result<void, CryptoError> save_cert_file(const std::filesystem::path& path, const QCertFile& cert) {
  std::string text = cert_file_to_json(cert);
  // A certificate holds only public keys and signatures, so it is saved world-readable.
  return write_world_readable_file(path, as_bytes(text));
}

std::string compute_certificate_fingerprint(std::string_view serial, std::string_view issuer,
                                            std::string_view subject,
                                            std::string_view subject_fingerprint,
                                            std::string_view not_after) {
  // Example: serial "7", issuer "ca", subject "bob", subject fingerprint "ab12" and not_after "T"
  // give the text "7:ca:bob:ab12:T". That text is hashed with SHA3-256 and hex-encoded into 64
  // characters.
  std::string text = fmt::format("{}:{}:{}:{}:{}", serial, issuer, subject, subject_fingerprint,
                                 not_after);
  return hex_encode(detail::sha3_256(as_bytes(text)));
}

std::string compute_certificate_fingerprint(const QCertFile& cert) {
  return compute_certificate_fingerprint(cert.serial, cert.issuer, cert.subject,
                                         cert.subject_public_key.fingerprint,
                                         cert.validity.not_after);
}

// Returns none when the suite number is unknown or either key is not valid base64. Otherwise it
// returns the hex identity fingerprint rebuilt from the subject, display name, organization, suite
// and both decoded public keys.
std::optional<std::string> recompute_identity_fingerprint(const QPubFile& pub) {
  auto suite = crypto::suite_from_number(pub.suite_id);
  if (!suite) return std::nullopt;
  auto kem = base64_decode(pub.kem_public_key);
  auto sig = base64_decode(pub.sig_public_key);
  if (!kem || !sig) return std::nullopt;
  crypto::KeyIdentity id{pub.subject, pub.display_name, pub.organization};
  return crypto::identity_fingerprint(id, *suite, *kem, *sig).hex();
}

std::string_view cert_problem_text(CertProblem p) {
  // Every enumerator returns its own text; the final return serves only values outside the
  // enumeration.
  switch (p) {
    case CertProblem::FingerprintMismatch: return "certificate fingerprint does not match";
    case CertProblem::SignatureInvalid: return "issuer signature does not verify";
    case CertProblem::SubjectKeyMismatch:
      return "subject public keys do not match the subject fingerprint";
    case CertProblem::NotYetValid: return "certificate is not yet valid";
    case CertProblem::Expired: return "certificate has expired";
    case CertProblem::ValidityMalformed: return "certificate validity period is malformed";
  }
  return "certificate invalid";
}

Result<CertVerdict, CertVerifyError> verify_certificate(const QCertFile& cert,
                                                        const provider::CryptoProvider& provider,
                                                        std::uint64_t now_unix) {
  using K = CertVerifyError::Kind;
  // The cheapest check runs first. A fingerprint mismatch ends verification before any key is
  // decoded or any signature is checked.
  if (compute_certificate_fingerprint(cert) != cert.certificate_fingerprint) {
    return CertVerdict{CertProblem::FingerprintMismatch};
  }
  auto suite = crypto::suite_from_number(cert.suite_id);
  // Failures to decode or to run the check are errors rather than verdicts, and each carries its
  // own Kind and the suite number.
  if (!suite) return Err{CertVerifyError{K::UnsupportedSuite, cert.suite_id, std::nullopt}};
  auto public_key = base64_decode(cert.subject_public_key.sig_public_key);
  if (!public_key) return Err{CertVerifyError{K::BadSubjectKey, cert.suite_id, std::nullopt}};
  auto signature = base64_decode(cert.issuer_signature);
  if (!signature) return Err{CertVerifyError{K::BadIssuerSignature, cert.suite_id, std::nullopt}};
  // The signature covers the ASCII hex fingerprint text, not the raw hash bytes. The key used is
  // the signature key in the embedded subject public key.
  auto ok = provider.sig_verify(*suite, *public_key, as_bytes(cert.certificate_fingerprint),
                                *signature);
  // An outer failure means the provider could not perform the check. An inner false means the
  // check ran and the signature did not verify.
  if (!ok) return Err{CertVerifyError{K::Verification, cert.suite_id, std::move(ok).error()}};
  if (!*ok) return CertVerdict{CertProblem::SignatureInvalid};

  // The fingerprint binds only the subject's stored identity fingerprint; the keys beside it
  // must be the ones that fingerprint was made from, or a key could be swapped in.
  if (!identity_fingerprint_matches(cert.subject_public_key)) {
    return CertVerdict{CertProblem::SubjectKeyMismatch};
  }

  auto not_before = parse_utc_timestamp(cert.validity.not_before);
  auto not_after = parse_utc_timestamp(cert.validity.not_after);
  // The time checks come last, so a certificate that has expired and also has a bad signature
  // reports SignatureInvalid.
  if (!not_before || !not_after) return CertVerdict{CertProblem::ValidityMalformed};
  // Both bounds are inclusive: now_unix equal to not_before or to not_after is still valid.
  if (now_unix < *not_before) return CertVerdict{CertProblem::NotYetValid};
  if (now_unix > *not_after) return CertVerdict{CertProblem::Expired};
  return CertVerdict{};
}

}  // namespace quvar::format
