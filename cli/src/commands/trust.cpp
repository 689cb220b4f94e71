// trust and its four subcommands; each variant carries its single field directly.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// The subcommands are registered as add, remove, list and verify; trust_command_from_matches maps
// indices 0 to 2 to the first three.
Command detail::trust_command() {
  Command trust("trust");
  trust.group("Trust");
  trust.subcommand(std::move(
      Command("add")
          .group("Add")
          .arg(Arg::positional("cert").path().required().help("Path to .qcert or .qpub"))
          .about("Add a trusted certificate")));
  trust.subcommand(std::move(
      Command("remove")
          .group("Remove")
          .arg(Arg::positional("fingerprint").required().help("Fingerprint to remove"))
          .about("Remove a trusted key by fingerprint")));
  // list takes no arguments and has no group, so its variant carries nothing.
  trust.subcommand(std::move(Command("list").about("List trusted keys")));
  trust.subcommand(std::move(
      Command("verify")
          .group("Verify")
          .arg(Arg::positional("cert").path().required().help("Certificate to verify"))
          .about("Verify a certificate against the trust store")));
  return trust;
}

// Each branch reads only the single argument its subcommand defines and wraps it directly in its
// TrustCommand variant.
Result<TrustCommand, ParseError> trust_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kTrustSubcommandNames));
  switch (sub.index) {
    case 0: {
      QUVAR_TRY(auto cert, sub.matches.require_path("cert"));
      return TrustCommand{TrustAdd{std::move(cert)}};
    }
    case 1: {
      QUVAR_TRY(auto fingerprint, sub.matches.require_text("fingerprint"));
      return TrustCommand{TrustRemove{std::move(fingerprint)}};
    }
    case 2:
      return TrustCommand{TrustList{}};
    // Index 3 and any other unmatched index are read as verify.
    default: {
      QUVAR_TRY(auto cert, sub.matches.require_path("cert"));
      return TrustCommand{TrustVerify{std::move(cert)}};
    }
  }
}

}  // namespace quvar::cli
