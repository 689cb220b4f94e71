// trust and its four subcommands; each record carries its single field directly.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Add and verify take one required positional path; remove takes its fingerprint as plain text,
// without path handling.
ArgsDecl<TrustAdd> trust_add_args() {
  return {"Add",
          {{&TrustAdd::cert,
            Arg::positional("cert").path().required().help("Path to .qcert or .qpub")}}};
}

ArgsDecl<TrustRemove> trust_remove_args() {
  return {"Remove",
          {{&TrustRemove::fingerprint,
            Arg::positional("fingerprint").required().help("Fingerprint to remove")}}};
}

// List takes no arguments: an empty declaration, with no name and no entries.
ArgsDecl<TrustList> trust_list_args() {
  return {};
}

ArgsDecl<TrustVerify> trust_verify_args() {
  return {"Verify",
          {{&TrustVerify::cert,
            Arg::positional("cert").path().required().help("Certificate to verify")}}};
}

}  // namespace

Subcommands<TrustCommand> trust_subcommands() {
  // Each entry gives the subcommand name, its help line and the function that declares its
  // arguments.
  return {{"add", "Add a trusted certificate", trust_add_args},
          {"remove", "Remove a trusted key by fingerprint", trust_remove_args},
          {"list", "List trusted keys", trust_list_args},
          {"verify", "Verify a certificate against the trust store", trust_verify_args}};
}

}  // namespace quvar::cli::args
