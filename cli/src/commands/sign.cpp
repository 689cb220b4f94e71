// sign: a detached signature over a file.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

Command detail::sign_command() {
  // The file option has the id sign_input but is typed as --input or -i and shown as sign_input in
  // help. The reader looks it up by id, so changing the long form does not touch the reader.
  return std::move(
      Command("sign")
          .group("SignArgs")
          .arg(Arg::option("key").short_name('k').path().required().help("Signing .qkey"))
          .arg(Arg::option("sign_input")
                   .long_name("input")
                   .short_name('i')
                   .value_name("sign_input")
                   .path()
                   .required()
                   .help("File to sign"))
          .arg(Arg::option("out").short_name('o').path().help("Output .qsig file"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file"))
          .arg(Arg::flag("armor").help("Output ASCII-armored"))
          .arg(Arg::option("context").help("Optional context string"))
          .arg(Arg::flag("json").help("Output JSON")));
}

// key and sign_input are required options, read with require_path. out, passphrase_file and
// context may be absent and are read as optional.
Result<SignArgs, ParseError> sign_args_from_matches(Matches& m) {
  SignArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.sign_input, m.require_path("sign_input"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.context, m.optional_text("context"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

}  // namespace quvar::cli
