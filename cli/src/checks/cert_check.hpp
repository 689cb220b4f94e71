#pragma once
// Certificate checks shared by cert verify, trust verify and verify --cert.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::cli {

// Seconds since 1970 by the wall clock; 0 when it reads earlier (so nothing is valid yet).
std::uint64_t cert_check_now();

// The full verdict on a certificate at this moment. Errors that are not verdicts come back in
// the commands' words; only the text for a subject key that is not Base64 differs between them.
Result<format::CertVerdict, AppError> check_certificate(const format::QCertFile& cert,
                                                        const provider::CryptoProvider& provider,
                                                        std::string_view bad_subject_key_text);

// What verify --cert requires of the certificate whose key it uses: the embedded keys must be
// the ones the subject's fingerprint was made from, and now must lie in the validity window.
// Its own fingerprint and issuer signature are not looked at.
std::optional<format::CertProblem> certificate_binding_problem(const format::QCertFile& cert,
                                                               std::uint64_t now_unix);

// The reason shown beside an INVALID verdict on the subject's keys or the validity window
// (text and the JSON "reason"); none for other verdicts, whose texts are fixed.
std::optional<std::string> cert_problem_reason(std::optional<format::CertProblem> problem);

// The sentence for an invalid certificate whose fingerprint matched: "Certificate signature is
// INVALID." for a failed issuer signature, else "Certificate is INVALID: {reason}.".
std::string cert_invalid_sentence(format::CertProblem problem);

}  // namespace quvar::cli
