// verify: checks a detached signature against a public key or certificate.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// The id "verify_input" is kept as the match key and value name, while the command line spells it
// --input or -i.
Command detail::verify_command() {
  return std::move(
      Command("verify")
          .group("VerifyArgs")
          .arg(Arg::option("pub_key").short_name('p').path().help("Signer's .qpub"))
          .arg(Arg::option("cert").path().help("Signer's .qcert"))
          .arg(Arg::option("verify_input")
                   .long_name("input")
                   .short_name('i')
                   .value_name("verify_input")
                   .path()
                   .required()
                   .help("File that was signed"))
          .arg(Arg::option("signature").path().required().help(".qsig signature file"))
          .arg(Arg::option("context").help("Optional context string"))
          .arg(Arg::flag("json").help("Output JSON")));
}

// pub_key and cert are both optional, and whether either is given is not checked here. Only the
// input, the signature and the json flag are required reads.
Result<VerifyArgs, ParseError> verify_args_from_matches(Matches& m) {
  VerifyArgs a;
  QUVAR_TRY(a.pub_key, m.optional_path("pub_key"));
  QUVAR_TRY(a.cert, m.optional_path("cert"));
  QUVAR_TRY(a.verify_input, m.require_path("verify_input"));
  QUVAR_TRY(a.signature, m.require_path("signature"));
  QUVAR_TRY(a.context, m.optional_text("context"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

}  // namespace quvar::cli
