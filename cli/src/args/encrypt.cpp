// encrypt and enc (text, file, stream) and seal; seal and both "text" subcommands share
// EncryptTextArgs with its examples.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Printed after the arguments of encrypt text and of each command that reuses encrypt_text_args.
constexpr const char* kTextAfterHelp =
    "EXAMPLES:\n"
    "  quvar encrypt text -r alice.qpub --text \"Hello Alice!\" --out msg.quvar\n"
    "  quvar encrypt text -r alice.qpub --stdin --stdout < note.txt > note.quvar\n"
    "  quvar encrypt text -r alice.qpub --text \"Signed\" --sign-key bob.qkey --out msg.quvar\n"
    "  quvar encrypt text -r alice.qpub --text \"Armored\" --armor --out msg.quvar.asc";

// The last example passes --passphrase-file, which "file" does not take. It stays: these five
// lines are the command's fixed help text, pinned word for word by the golden help tests.
constexpr const char* kFileAfterHelp =
    "EXAMPLES:\n"
    "  quvar encrypt file -r alice.qpub -i secret.pdf -o secret.pdf.quvar\n"
    "  quvar encrypt file -r alice.qpub -i photo.jpg -o photo.jpg.quvar --armor\n"
    "  quvar encrypt file -r alice.qpub -i data.zip --sign-key bob.qkey -o data.zip.quvar\n"
    "  quvar encrypt file -r alice.qpub -i report.docx -o report.quvar --passphrase-file "
    "/dev/null";

// Required with short form -r, and it is the first entry in all three subcommands, so a missing
// recipient fails before any other field is read.
Arg recipient_option() {
  return Arg::option("recipient").short_name('r').path().required().help("Recipient's .qpub file");
}

// Optional and without a short form; text and file share it, and stream has none.
Arg tau_option() {
  return Arg::option("tau").path().help("Path to \u03c4 datum file (.qtau) for MTE-PQ5 mode");
}

// The suite, signing and output options "text" and "file" share, in their order.
template <class A>
std::vector<ArgDecl<A>> suite_and_signing_args() {
  // suite_option comes from suite_arg.hpp, and no default is set here. Whether an absent --suite
  // is an error or an empty value therefore depends on A::suite's type, read through
  // require_suite_arg or optional_suite_arg. The signing key gets its own passphrase-file option,
  // separate from any other.
  return {{&A::suite, suite_option("suite").help("Override suite")},
          {&A::sign_key, Arg::option("sign_key").path().help("Sign with this .qkey")},
          {&A::sign_passphrase_file,
           Arg::option("sign_passphrase_file").path().help("Passphrase file for signing key")},
          {&A::armor, Arg::flag("armor").help("Output ASCII-armored")},
          {&A::json, Arg::flag("json").help("Output JSON summary")}};
}

ArgsDecl<EncryptFileArgs> encrypt_file_args() {
  using A = EncryptFileArgs;
  // The input id is plain "input", so unlike decrypt no long_name or value_name is needed. -i and
  // -o are short forms, and force, tau and tau_passphrase_env close the list after the shared run.
  return {"EncryptFileArgs",
          joined<A>(
              {{{&A::recipient, recipient_option()},
                {&A::input, Arg::option("input").short_name('i').path().required().help(
                                "Input file to encrypt")},
                {&A::out, Arg::option("out").short_name('o').path().help("Output file path")}},
               suite_and_signing_args<A>(),
               {{&A::force, Arg::flag("force").help("Overwrite existing output file")},
                {&A::tau, tau_option()},
                {&A::tau_passphrase_env,
                 Arg::option("tau_passphrase_env").help("Read \u03c4 passphrase from env var")}}}),
          kFileAfterHelp};
}

ArgsDecl<EncryptStreamArgs> encrypt_stream_args() {
  using A = EncryptStreamArgs;
  // No signing, armor, tau or after-help. recipient stays required, while stdin and stdout are
  // optional switches.
  return {"EncryptStreamArgs",
          {{&A::recipient, recipient_option()},
           {&A::stdin, Arg::flag("stdin").help("Read from stdin")},
           {&A::stdout, Arg::flag("stdout").help("Write to stdout")},
           {&A::suite, suite_option("suite").help("Override suite")}}};
}

}  // namespace

ArgsDecl<EncryptTextArgs> encrypt_text_args() {
  using A = EncryptTextArgs;
  // Neither text (-t) nor stdin is required here, so a command line with neither still parses. out
  // keeps -o, and tau closes the list.
  return {"EncryptTextArgs",
          joined<A>({{{&A::recipient, recipient_option()},
                      {&A::text, Arg::option("text").short_name('t').help(
                                     "Text to encrypt (alternative to --stdin)")},
                      {&A::out, Arg::option("out").short_name('o').path().help("Output file path")},
                      {&A::stdin, Arg::flag("stdin").help("Read plaintext from stdin")},
                      {&A::stdout, Arg::flag("stdout").help("Write ciphertext to stdout")}},
                     suite_and_signing_args<A>(),
                     {{&A::tau, tau_option()},
                      {&A::tau_passphrase_env,
                       Arg::option("tau_passphrase_env")
                           .help("Read \u03c4 passphrase from env var (defaults to same as "
                                 "--passphrase-env)")}}}),
          kTextAfterHelp};
}

Subcommands<EncryptCommand> encrypt_subcommands() {
  // Order follows EncryptCommand's alternatives. read picks the entry whose name equals the chosen
  // subcommand, and once one has matched, later entries are skipped.
  return {{"text", "Encrypt text or stdin", encrypt_text_args},
          {"file", "Encrypt a file", encrypt_file_args},
          {"stream", "Encrypt a stream (stdin \u2192 stdout)", encrypt_stream_args}};
}

}  // namespace quvar::cli::args
