// cert and its four subcommands.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Only issuer_key is required; expires_days defaults to "365" and usage to "encrypt,verify", both
// given as text.
ArgsDecl<CertIssueArgs> cert_issue_args() {
  using A = CertIssueArgs;
  return {
      "CertIssueArgs",
      {{&A::issuer_key, Arg::option("issuer_key").path().required().help("Path to issuer's .qkey")},
       {&A::subject_pub,
        Arg::option("subject_pub").path().help("Path to subject's .qpub (omit for self-signed)")},
       {&A::out, Arg::option("out").path().help("Output path for .qcert")},
       {&A::expires_days,
        Arg::option("expires_days").u32().default_value("365").help("Expiry in days")},
       {&A::usage,
        Arg::option("usage").default_value("encrypt,verify").help("Key usages to assert")},
       {&A::self_signed, Arg::flag("self_signed").help("Issue a self-signed certificate")},
       {&A::passphrase_file,
        Arg::option("passphrase_file").path().help("Passphrase file for issuer key")},
       {&A::armor, Arg::flag("armor").help("Output ASCII-armored")},
       {&A::json, Arg::flag("json").help("Output JSON")}}};
}

// One required positional path to the certificate, plus a JSON switch.
ArgsDecl<CertInspectArgs> cert_inspect_args() {
  using A = CertInspectArgs;
  return {"CertInspectArgs",
          {{&A::path, Arg::positional("path").path().required().help("Path to the .qcert file")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

// Same shape as inspect: one required positional path and a JSON switch.
ArgsDecl<CertVerifyArgs> cert_verify_args() {
  using A = CertVerifyArgs;
  return {"CertVerifyArgs",
          {{&A::path, Arg::positional("path").path().required().help("Path to the .qcert file")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

ArgsDecl<CertFingerprintArgs> cert_fingerprint_args() {
  using A = CertFingerprintArgs;
  // The field is short_ because short is a C++ keyword; the user-facing name stays "short".
  return {"CertFingerprintArgs",
          {{&A::path, Arg::positional("path").path().required().help("Path to the .qcert file")},
           {&A::short_, Arg::flag("short").help("Show short fingerprint")}}};
}

}  // namespace

// Each entry pairs a subcommand name and help line with the function that builds its declaration;
// the builders sit in an anonymous namespace, so this table is their only way out of the file.
Subcommands<CertCommand> cert_subcommands() {
  return {{"issue", "Issue a certificate", cert_issue_args},
          {"inspect", "Inspect a certificate", cert_inspect_args},
          {"verify", "Verify a certificate's signature", cert_verify_args},
          {"fingerprint", "Show certificate fingerprint", cert_fingerprint_args}};
}

}  // namespace quvar::cli::args
