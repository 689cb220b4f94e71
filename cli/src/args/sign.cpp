// sign and verify: a detached signature over a file, checked against a public key or
// certificate. --input is stored under sign_input / verify_input.
#include "families.hpp"

namespace quvar::cli::args {

// key and sign_input are required, and read_args checks them in that order, so a missing key is
// reported first. The input's id is sign_input, which also appears as the value name, while users
// type --input or -i. out (-o), passphrase_file, armor, context and json are optional.
ArgsDecl<SignArgs> sign_args() {
  using A = SignArgs;
  return {"SignArgs",
          {{&A::key, Arg::option("key").short_name('k').path().required().help("Signing .qkey")},
           {&A::sign_input, Arg::option("sign_input")
                                .long_name("input")
                                .short_name('i')
                                .value_name("sign_input")
                                .path()
                                .required()
                                .help("File to sign")},
           {&A::out, Arg::option("out").short_name('o').path().help("Output .qsig file")},
           {&A::passphrase_file, Arg::option("passphrase_file").path().help("Passphrase file")},
           {&A::armor, Arg::flag("armor").help("Output ASCII-armored")},
           {&A::context, Arg::option("context").help("Optional context string")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

// Neither pub_key (-p) nor cert is required, so a command line with neither still parses. The
// input and signature are required, and read_args reports the first missing one in declaration
// order: input before signature. The input is read under the id verify_input.
ArgsDecl<VerifyArgs> verify_args() {
  using A = VerifyArgs;
  return {"VerifyArgs",
          {{&A::pub_key, Arg::option("pub_key").short_name('p').path().help("Signer's .qpub")},
           {&A::cert, Arg::option("cert").path().help("Signer's .qcert")},
           {&A::verify_input, Arg::option("verify_input")
                                  .long_name("input")
                                  .short_name('i')
                                  .value_name("verify_input")
                                  .path()
                                  .required()
                                  .help("File that was signed")},
           {&A::signature, Arg::option("signature").path().required().help(".qsig signature file")},
           {&A::context, Arg::option("context").help("Optional context string")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

}  // namespace quvar::cli::args
