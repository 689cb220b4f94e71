// cert and its four subcommands.
#include <utility>

#include "families.hpp"

namespace quvar::cli::detail {

// Builds the cert command with its group and four subcommands, registered in the order issue,
// inspect, verify, fingerprint. cert_command_from_matches turns the taken subcommand's index into
// a parser by that same position, so reordering these calls, or the names in kCertSubcommandNames,
// without the other shifts every branch.
Command cert_command() {
  Command cert("cert");
  cert.group("Cert");
  // Only issuer_key is required. Per its help, subject_pub may be left out for a self-signed
  // certificate, but neither this definition nor cert_issue_args checks it against the self_signed
  // flag.
  cert.subcommand(std::move(
      Command("issue")
          .group("CertIssueArgs")
          .arg(Arg::option("issuer_key").path().required().help("Path to issuer's .qkey"))
          .arg(Arg::option("subject_pub").path().help(
              "Path to subject's .qpub (omit for self-signed)"))
          .arg(Arg::option("out").path().help("Output path for .qcert"))
          .arg(Arg::option("expires_days").u32().default_value("365").help("Expiry in days"))
          .arg(Arg::option("usage").default_value("encrypt,verify").help("Key usages to assert"))
          .arg(Arg::flag("self_signed").help("Issue a self-signed certificate"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file for issuer key"))
          .arg(Arg::flag("armor").help("Output ASCII-armored"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Issue a certificate")));
  cert.subcommand(std::move(
      Command("inspect")
          .group("CertInspectArgs")
          .arg(Arg::positional("path").path().required().help("Path to the .qcert file"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Inspect a certificate")));
  cert.subcommand(std::move(
      Command("verify")
          .group("CertVerifyArgs")
          .arg(Arg::positional("path").path().required().help("Path to the .qcert file"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Verify a certificate's signature")));
  cert.subcommand(std::move(
      Command("fingerprint")
          .group("CertFingerprintArgs")
          .arg(Arg::positional("path").path().required().help("Path to the .qcert file"))
          .arg(Arg::flag("short").help("Show short fingerprint"))
          .about("Show certificate fingerprint")));
  return cert;
}

namespace {

// Each string passed to Matches must equal the id given in cert_command. expires_days and usage
// have defaults there and are read with require_, while the options without a default
// (subject_pub, out, passphrase_file) are read with optional_. The first read that fails ends the
// function with its ParseError.
Result<CertIssueArgs, ParseError> cert_issue_args(Matches& m) {
  CertIssueArgs a;
  QUVAR_TRY(a.issuer_key, m.require_path("issuer_key"));
  QUVAR_TRY(a.subject_pub, m.optional_path("subject_pub"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.expires_days, m.require_u32("expires_days"));
  // The usage text is kept whole: the default encrypt,verify stays one string with its comma, and
  // nothing here splits or checks it.
  QUVAR_TRY(a.usage, m.require_text("usage"));
  QUVAR_TRY(a.self_signed, m.require_flag("self_signed"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<CertInspectArgs, ParseError> cert_inspect_args(Matches& m) {
  CertInspectArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<CertVerifyArgs, ParseError> cert_verify_args(Matches& m) {
  CertVerifyArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<CertFingerprintArgs, ParseError> cert_fingerprint_args(Matches& m) {
  CertFingerprintArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  // The flag's id is short, but the field is short_ because short is a C++ keyword.
  QUVAR_TRY(a.short_, m.require_flag("short"));
  return a;
}

}  // namespace

Result<CertCommand, ParseError> cert_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, take_subcommand(m, kCertSubcommandNames));
  // Cases follow the registration order in cert_command. The default branch catches every index
  // past 2, so any such index is parsed as fingerprint.
  switch (sub.index) {
    case 0: return lift<CertCommand>(cert_issue_args(sub.matches));
    case 1: return lift<CertCommand>(cert_inspect_args(sub.matches));
    case 2: return lift<CertCommand>(cert_verify_args(sub.matches));
    default: return lift<CertCommand>(cert_fingerprint_args(sub.matches));
  }
}

}  // namespace quvar::cli::detail
