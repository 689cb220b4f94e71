/*
 * Turns the certificate library's checks into what the commands print. check_certificate runs full
 * verification at the current wall-clock time and maps each error that is not a verdict to an
 * AppError. certificate_binding_problem runs only the key and validity checks that verify --cert
 * needs. cert_problem_reason and cert_invalid_sentence give the text shown for an INVALID verdict.
 */
#include "checks/cert_check.hpp"

#include <fmt/format.h>

#include "quvar/format/timestamp.hpp"

namespace quvar::cli {

std::uint64_t cert_check_now() {
  return format::unix_now().value_or(0);
}

Result<format::CertVerdict, AppError> check_certificate(const format::QCertFile& cert,
                                                        const provider::CryptoProvider& provider,
                                                        std::string_view bad_subject_key_text) {
  auto verdict = format::verify_certificate(cert, provider, cert_check_now());
  if (verdict.ok()) return *verdict;
  const format::CertVerifyError& e = verdict.error();
  using K = format::CertVerifyError::Kind;
  // Three error kinds get fixed messages; Verification leaves the switch for a context error
  // carrying the cause's message, or an empty one when there is no cause. A suite id of 0x12 reads
  // as 0x0012.
  switch (e.kind) {
    case K::UnsupportedSuite:
      return Err{AppError(fmt::format("unsupported suite id: 0x{:04x}", e.suite_id))};
    case K::BadSubjectKey:
      return Err{AppError(std::string(bad_subject_key_text))};
    case K::BadIssuerSignature:
      return Err{AppError("failed to decode issuer signature")};
    case K::Verification:
      break;
  }
  return Err{AppError::context("verification error", e.cause ? e.cause->message() : "")};
}

std::optional<format::CertProblem> certificate_binding_problem(const format::QCertFile& cert,
                                                               std::uint64_t now_unix) {
  using P = format::CertProblem;
  if (!format::identity_fingerprint_matches(cert.subject_public_key)) return P::SubjectKeyMismatch;
  auto not_before = format::parse_utc_timestamp(cert.validity.not_before);
  auto not_after = format::parse_utc_timestamp(cert.validity.not_after);
  if (!not_before || !not_after) return P::ValidityMalformed;
  // Both window ends are inclusive: now equal to not_before or to not_after passes.
  if (now_unix < *not_before) return P::NotYetValid;
  if (now_unix > *not_after) return P::Expired;
  return std::nullopt;
}

std::optional<std::string> cert_problem_reason(std::optional<format::CertProblem> problem) {
  using P = format::CertProblem;
  if (!problem || *problem == P::FingerprintMismatch || *problem == P::SignatureInvalid) {
    return std::nullopt;
  }
  return std::string(format::cert_problem_text(*problem));
}

std::string cert_invalid_sentence(format::CertProblem problem) {
  const auto reason = cert_problem_reason(problem);
  if (!reason) return "Certificate signature is INVALID.";
  return "Certificate is INVALID: " + *reason + ".";
}

}  // namespace quvar::cli
