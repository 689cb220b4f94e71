// encrypt and enc (text, file, stream) and seal; seal and both "text" subcommands share
// EncryptTextArgs with its examples.
#include <utility>

#include "families.hpp"
#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli {

namespace {

// Examples shown after the help of any command built with define_encrypt_text_args.
constexpr const char* kTextAfterHelp =
    "EXAMPLES:\n"
    "  quvar encrypt text -r alice.qpub --text \"Hello Alice!\" --out msg.quvar\n"
    "  quvar encrypt text -r alice.qpub --stdin --stdout < note.txt > note.quvar\n"
    "  quvar encrypt text -r alice.qpub --text \"Signed\" --sign-key bob.qkey --out msg.quvar\n"
    "  quvar encrypt text -r alice.qpub --text \"Armored\" --armor --out msg.quvar.asc";

// The last example names --passphrase-file, which "file" does not define; kept as published.
constexpr const char* kFileAfterHelp =
    "EXAMPLES:\n"
    "  quvar encrypt file -r alice.qpub -i secret.pdf -o secret.pdf.quvar\n"
    "  quvar encrypt file -r alice.qpub -i photo.jpg -o photo.jpg.quvar --armor\n"
    "  quvar encrypt file -r alice.qpub -i data.zip --sign-key bob.qkey -o data.zip.quvar\n"
    "  quvar encrypt file -r alice.qpub -i report.docx -o report.quvar --passphrase-file "
    "/dev/null";

// Shared by all three encrypt subcommands; each reader then takes it with require_path.
Arg recipient_option() {
  return Arg::option("recipient").short_name('r').path().required().help(
      "Recipient's .qpub file");
}

// Defined for text and file only; the stream subcommand has no --tau, and its reader never asks
// for one.
Arg tau_option() {
  return Arg::option("tau").path().help("Path to \u03c4 datum file (.qtau) for MTE-PQ5 mode");
}

// Each name read here must match one given to Arg in the file subcommand of
// define_encrypt_commands; QUVAR_TRY returns the first ParseError and leaves the remaining fields
// unread.
Result<EncryptFileArgs, ParseError> encrypt_file_args(Matches& m) {
  EncryptFileArgs a;
  QUVAR_TRY(a.recipient, m.require_path("recipient"));
  QUVAR_TRY(a.input, m.require_path("input"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.suite, optional_suite_arg(m, "suite"));
  QUVAR_TRY(a.sign_key, m.optional_path("sign_key"));
  QUVAR_TRY(a.sign_passphrase_file, m.optional_path("sign_passphrase_file"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.force, m.require_flag("force"));
  QUVAR_TRY(a.tau, m.optional_path("tau"));
  QUVAR_TRY(a.tau_passphrase_env, m.optional_text("tau_passphrase_env"));
  return a;
}

// Reads only the four options the stream subcommand defines; signing, armor and τ are not part of
// this form.
Result<EncryptStreamArgs, ParseError> encrypt_stream_args(Matches& m) {
  EncryptStreamArgs a;
  QUVAR_TRY(a.recipient, m.require_path("recipient"));
  QUVAR_TRY(a.stdin, m.require_flag("stdin"));
  QUVAR_TRY(a.stdout, m.require_flag("stdout"));
  QUVAR_TRY(a.suite, optional_suite_arg(m, "suite"));
  return a;
}

}  // namespace

// Adds the text argument group and its examples to whatever command is passed in, so any command
// that reads EncryptTextArgs gets the same options. Unlike file, there is no --force here; the
// text handler uses only the global one.
Command define_encrypt_text_args(Command cmd) {
  return std::move(
      cmd.group("EncryptTextArgs")
          .arg(recipient_option())
          .arg(Arg::option("text").short_name('t').help(
              "Text to encrypt (alternative to --stdin)"))
          .arg(Arg::option("out").short_name('o').path().help("Output file path"))
          .arg(Arg::flag("stdin").help("Read plaintext from stdin"))
          .arg(Arg::flag("stdout").help("Write ciphertext to stdout"))
          .arg(suite_option("suite").help("Override suite"))
          .arg(Arg::option("sign_key").path().help("Sign with this .qkey"))
          .arg(Arg::option("sign_passphrase_file").path().help("Passphrase file for signing key"))
          .arg(Arg::flag("armor").help("Output ASCII-armored"))
          .arg(Arg::flag("json").help("Output JSON summary"))
          .arg(tau_option())
          .arg(Arg::option("tau_passphrase_env")
                   .help("Read \u03c4 passphrase from env var (defaults to same as "
                         "--passphrase-env)"))
          .after_help(kTextAfterHelp));
}

// Registers text, file and stream. The index that encrypt_command_from_matches switches on comes
// from kEncryptSubcommandNames, not from this registration order.
Command define_encrypt_commands(Command cmd) {
  // The about text is added after the shared builder returns, so define_encrypt_text_args itself
  // sets none.
  cmd.subcommand(std::move(define_encrypt_text_args(Command("text")).about("Encrypt text or stdin")));
  cmd.subcommand(std::move(
      Command("file")
          .group("EncryptFileArgs")
          .arg(recipient_option())
          .arg(Arg::option("input").short_name('i').path().required().help(
              "Input file to encrypt"))
          .arg(Arg::option("out").short_name('o').path().help("Output file path"))
          .arg(suite_option("suite").help("Override suite"))
          .arg(Arg::option("sign_key").path().help("Sign with this .qkey"))
          .arg(Arg::option("sign_passphrase_file").path().help("Passphrase file for signing key"))
          .arg(Arg::flag("armor").help("Output ASCII-armored"))
          .arg(Arg::flag("json").help("Output JSON summary"))
          .arg(Arg::flag("force").help("Overwrite existing output file"))
          .arg(tau_option())
          .arg(Arg::option("tau_passphrase_env").help("Read \u03c4 passphrase from env var"))
          .after_help(kFileAfterHelp)
          .about("Encrypt a file")));
  // Stream takes only a recipient, the two direction flags and a suite; it has no sign, armor,
  // json or tau options.
  cmd.subcommand(std::move(Command("stream")
                               .group("EncryptStreamArgs")
                               .arg(recipient_option())
                               .arg(Arg::flag("stdin").help("Read from stdin"))
                               .arg(Arg::flag("stdout").help("Write to stdout"))
                               .arg(suite_option("suite").help("Override suite"))
                               .about("Encrypt a stream (stdin \u2192 stdout)")));
  return cmd;
}

// Both --text and --stdin are read here; the choice between them is made in encrypt_text.
Result<EncryptTextArgs, ParseError> encrypt_text_args_from_matches(Matches& m) {
  EncryptTextArgs a;
  QUVAR_TRY(a.recipient, m.require_path("recipient"));
  QUVAR_TRY(a.text, m.optional_text("text"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.stdin, m.require_flag("stdin"));
  QUVAR_TRY(a.stdout, m.require_flag("stdout"));
  QUVAR_TRY(a.suite, optional_suite_arg(m, "suite"));
  QUVAR_TRY(a.sign_key, m.optional_path("sign_key"));
  QUVAR_TRY(a.sign_passphrase_file, m.optional_path("sign_passphrase_file"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.tau, m.optional_path("tau"));
  QUVAR_TRY(a.tau_passphrase_env, m.optional_text("tau_passphrase_env"));
  return a;
}

// kEncryptSubcommandNames must list text first and file second. Any other index reads the stream
// arguments. lift wraps the arguments in EncryptCommand or passes the ParseError through.
Result<EncryptCommand, ParseError> encrypt_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kEncryptSubcommandNames));
  switch (sub.index) {
    case 0: return detail::lift<EncryptCommand>(encrypt_text_args_from_matches(sub.matches));
    case 1: return detail::lift<EncryptCommand>(encrypt_file_args(sub.matches));
    default: return detail::lift<EncryptCommand>(encrypt_stream_args(sub.matches));
  }
}

}  // namespace quvar::cli
