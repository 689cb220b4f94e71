// The cert command family: issue, inspect, verify and fingerprint.
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/timestamp.hpp"
#include "checks/cert_check.hpp"
#include "files/file_helpers.hpp"
#include "handlers/report_fields.hpp"
#include "unlock/passphrase.hpp"
#include "checks/record_checks.hpp"
#include "checks/unicode_text.hpp"
#include "app_result.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::display_path;

// The id is zero-padded to four hex digits, so id 0x12 prints as "0x0012".
std::string unsupported_suite(std::uint16_t id) {
  return fmt::format("unsupported suite id: 0x{:04x}", id);
}

// Letters and digits of any script stay, and so does "-"; everything else becomes "_".
std::string file_name_from_subject(std::string_view subject) {
  std::string out;
  // ICU's U8_NEXT works on int32_t offsets, so the subject's length is held in that type.
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(subject.size());
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one code point, or past an ill-formed sequence while setting c
    // negative.
    U8_NEXT(subject.data(), i, n, c);
    const auto category = u_charType(c);
    // A negative c marks ill-formed UTF-8, which is never kept. Spaces, slashes and dots fall
    // outside every kept class, so "Alice Smith/CA" becomes "Alice_Smith_CA" and no "." reaches
    // the file name.
    const bool keep =
        c == '-' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                                category == U_OTHER_NUMBER));
    // A kept code point is copied as its original bytes, while each rejected one, however many
    // bytes it spans, shrinks to a single "_".
    if (keep)
      out.append(
          subject.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out += '_';
  }
  // An empty subject yields an empty string, which makes the default output name just ".qcert".
  return out;
}

// An empty list gives an empty string; the separator goes only between items.
std::string join_names(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += sep;
    out += names[i];
  }
  return out;
}

// Loads and unlocks the issuer's signing key, picks the subject's public key, fills in the
// certificate, signs its fingerprint with the issuer key, saves it and reports. Any failing step
// returns before the file is written.
CommandResult cert_issue(const CertIssueArgs& args, const RunContext& ctx) {
  auto issuer = format::load_key_file(args.issuer_key);
  if (!issuer)
    return Err{read_failure("failed to load issuer key: " + display_path(args.issuer_key),
                            issuer.error())};
  // The KDF costs stored in the key file are bounded before the passphrase is asked for and before
  // unwrap_secret runs with them.
  QUVAR_CHECK(require_bounded_costs(issuer->kdf, args.issuer_key));

  QUVAR_TRY(SecretString passphrase, read_passphrase("Issuer key passphrase", args.passphrase_file,
                                                     std::nullopt, !ctx.quiet));
  auto secret =
      crypto::unwrap_secret(passphrase.bytes(), issuer->sig_secret_encrypted, issuer->kdf);
  // The passphrase is wiped before the unwrap result is checked, so it is cleared on the failing
  // path too.
  passphrase.wipe();
  // Every unwrap failure is reported as a bad passphrase; the unwrap error itself is not shown.
  if (!secret) return Err{AppError("bad passphrase for issuer key")};
  const SecretBytes sig_secret = std::move(secret).value();

  format::QPubFile subject_key;
  // --subject-pub wins when both it and --self-signed are given.
  if (args.subject_pub) {
    auto pub = format::load_pub_file(*args.subject_pub);
    if (!pub)
      return Err{read_failure("failed to load subject key: " + display_path(*args.subject_pub),
                              pub.error())};
    QUVAR_CHECK(require_identity_binding(*pub, *args.subject_pub));
    subject_key = std::move(pub).value();
  } else if (args.self_signed) {
    // A self-signed certificate certifies the issuer's own public half, taken from its key file.
    subject_key = format::public_key_of(*issuer);
  } else {
    return Err{AppError("provide --subject-pub or --self-signed")};
  }

  const auto suite = crypto::suite_from_number(issuer->suite_id);
  if (!suite) return Err{AppError(unsupported_suite(issuer->suite_id))};
  // The issuer's name goes into the certificate, and its public half is the subject of a
  // self-signed one.
  QUVAR_CHECK(require_identity_binding(*issuer, args.issuer_key));

  format::QCertFile cert;
  // The clock is read once, so not_before and the expiry are counted from the same instant.
  const auto now = format::unix_now();
  cert.validity.not_before = format::utc_timestamp_at(now);
  cert.validity.not_after = format::expiry_timestamp(args.expires_days, now);
  cert.key_usage = parse_usage_text(args.usage);
  // Eight random bytes give a serial of 16 hex characters.
  std::array<std::uint8_t, 8> serial{};
  QUVAR_CHECK(as_app_error(os_random(serial)));
  cert.serial = hex_encode(serial);
  cert.issuer = issuer->subject;
  cert.subject = subject_key.subject;
  cert.suite_id = issuer->suite_id;
  cert.suite_name = issuer->suite_name;
  // The fingerprint reads subject_key's fingerprint, so it must be computed before subject_key is
  // moved into the certificate on the next line.
  cert.certificate_fingerprint = format::compute_certificate_fingerprint(
      cert.serial, cert.issuer, cert.subject, subject_key.fingerprint, cert.validity.not_after);
  cert.subject_public_key = std::move(subject_key);

  // The issuer signs the fingerprint text rather than the serialized certificate.
  auto signature =
      ctx.provider->sig_sign(*suite, sig_secret, as_bytes(cert.certificate_fingerprint));
  if (!signature) return Err{AppError::context("signing failed", signature.error().message())};
  cert.issuer_signature = base64_encode(*signature);
  cert.signature_algorithm = std::string(crypto::suite_signature_algorithm(*suite));
  // The certificate is also marked self-signed when the issuer and subject names match, even
  // without the flag.
  cert.self_signed = args.self_signed || cert.issuer == cert.subject;

  // With no --out, the file lands in the working directory and is named from the sanitized
  // subject.
  const fs::path out =
      args.out ? *args.out : fs::path(file_name_from_subject(cert.subject) + ".qcert");
  // Over the issuer's key file the certificate would destroy the key.
  QUVAR_CHECK(
      refuse_output_over_inputs(out, {args.subject_pub, args.passphrase_file}, {args.issuer_key}));
  if (!format::save_cert_file(out, cert)) {
    return Err{AppError("failed to save cert to " + display_path(out))};
  }

  // Quiet suppresses only the human report; JSON is still printed when it is asked for.
  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json({{"serial", cert.serial},
                            {"issuer", cert.issuer},
                            {"subject", cert.subject},
                            {"fingerprint", cert.certificate_fingerprint},
                            {"out", display_path(out)}}));
  } else if (!ctx.quiet) {
    QUVAR_CHECK(print_line(green("Certificate written to " + display_path(out))));
    print_table({{"Issuer", cert.issuer},
                 {"Subject", cert.subject},
                 {"Suite", std::string(crypto::suite_display_name(*suite))},
                 {"Serial", cert.serial},
                 {"Not before", cert.validity.not_before},
                 {"Not after", cert.validity.not_after},
                 {"Fingerprint", cert.certificate_fingerprint}});
  }
  return 0;
}

// Wraps a load failure with the path while keeping the underlying error for read_failure.
Result<format::QCertFile, AppError> load_cert(const fs::path& path) {
  auto cert = format::load_cert_file(path);
  if (!cert) return Err{read_failure("failed to load cert: " + display_path(path), cert.error())};
  return std::move(cert).value();
}

// Prints the fields as stored; no signature or fingerprint is checked here.
CommandResult cert_inspect(const CertInspectArgs& args, const RunContext& ctx) {
  QUVAR_TRY(const format::QCertFile cert, load_cert(args.path));
  // Usage bits are turned into names once, and both output forms use them.
  const std::vector<std::string> usage = crypto::key_usage_to_names(cert.key_usage);
  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json({{"type", cert.type},
                            {"version", cert.version},
                            {"serial", cert.serial},
                            {"issuer", cert.issuer},
                            {"subject", cert.subject},
                            {"suite_id", cert.suite_id},
                            {"suite_name", cert.suite_name},
                            {"not_before", cert.validity.not_before},
                            {"not_after", cert.validity.not_after},
                            {"key_usage", usage},
                            {"certificate_fingerprint", cert.certificate_fingerprint},
                            {"signature_algorithm", cert.signature_algorithm},
                            {"self_signed", cert.self_signed}}));
    return 0;
  }
  print_heading("QuvAr Certificate: " + display_path(args.path));
  print_table({{"Type", cert.type},
               {"Version", cert.version},
               {"Serial", cert.serial},
               {"Issuer", cert.issuer},
               {"Subject", cert.subject},
               {"Suite", suite_with_id(cert.suite_name, cert.suite_id)},
               {"Not before", cert.validity.not_before},
               {"Not after", cert.validity.not_after},
               {"Key usage", join_names(usage, ", ")},
               {"Self-signed", cert.self_signed ? "yes" : "no"},
               {"Fingerprint", cert.certificate_fingerprint},
               {"Sig algorithm", cert.signature_algorithm}});
  return 0;
}

// Exit code 0 means valid and 7 means a failed check; failures in loading or decoding the
// certificate come back as errors instead.
CommandResult cert_verify(const CertVerifyArgs& args, const RunContext& ctx) {
  QUVAR_TRY(const format::QCertFile cert, load_cert(args.path));
  const bool json = args.json || ctx.json;
  QUVAR_TRY(const format::CertVerdict verdict,
            check_certificate(cert, *ctx.provider, "failed to decode sig public key from cert"));
  // A fingerprint mismatch is reported on its own, before the general verdict, and its JSON
  // carries an error text in place of the issuer, subject and fingerprint fields.
  if (verdict.problem == format::CertProblem::FingerprintMismatch) {
    constexpr const char* kMismatch =
        "Certificate fingerprint does not match (tampered or malformed).";
    if (json) {
      QUVAR_CHECK(print_json({{"error", kMismatch}, {"valid", false}}));
    } else {
      eprint_line(red(kMismatch));
    }
    return 7;
  }
  // Beyond a bad signature, the certificate can fail on its subject keys or validity window;
  // those verdicts carry the reason.
  const auto reason = cert_problem_reason(verdict.problem);
  if (json) {
    Json report = {{"valid", verdict.valid()},
                   {"issuer", cert.issuer},
                   {"subject", cert.subject},
                   {"fingerprint", cert.certificate_fingerprint}};
    // The reason key is added only when cert_problem_reason yields one.
    if (reason) report["reason"] = *reason;
    QUVAR_CHECK(print_json(report));
  } else if (verdict.valid()) {
    QUVAR_CHECK(print_line(green("Certificate signature is VALID.")));
    print_table({{"Issuer", cert.issuer},
                 {"Subject", cert.subject},
                 {"Fingerprint", cert.certificate_fingerprint}});
  } else {
    // Failure text goes to standard error, while the success report goes to standard output.
    eprint_line(red(cert_invalid_sentence(*verdict.problem)));
  }
  // JSON output also ends with exit code 7 when the certificate is invalid.
  return verdict.valid() ? 0 : 7;
}

// Takes no JSON flag; it prints the stored fingerprint in full or shortened, depending on --short.
CommandResult cert_fingerprint(const CertFingerprintArgs& args) {
  QUVAR_TRY(const format::QCertFile cert, load_cert(args.path));
  // The stored value is whatever the file holds: shown, never obeyed.
  QUVAR_CHECK(
      print_line(escape_control(format_fingerprint(cert.certificate_fingerprint, args.short_))));
  return 0;
}

}  // namespace

// Tries each alternative in turn; anything that is not issue, inspect or verify is handed to
// std::get as fingerprint, which throws std::bad_variant_access if the variant holds some other
// type.
CommandResult run_cert_command(const CertCommand& command, const RunContext& ctx) {
  if (auto* a = std::get_if<CertIssueArgs>(&command)) return cert_issue(*a, ctx);
  if (auto* a = std::get_if<CertInspectArgs>(&command)) return cert_inspect(*a, ctx);
  if (auto* a = std::get_if<CertVerifyArgs>(&command)) return cert_verify(*a, ctx);
  return cert_fingerprint(std::get<CertFingerprintArgs>(command));
}

}  // namespace quvar::cli
