// decrypt and dec (text, file, stream) and open; open and both "text" subcommands share
// DecryptTextArgs with its examples.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

namespace {

// Attached as after-help by define_decrypt_text_args, so every command built through it shows
// these decrypt text examples. The second block covers MTE-PQ5 containers, which open_input
// refuses without --tau.
constexpr const char* kTextAfterHelp =
    "EXAMPLES:\n"
    "  quvar decrypt text -k alice.qkey --input msg.quvar\n"
    "  quvar decrypt text -k alice.qkey --input msg.quvar --verify-sender bob.qpub\n"
    "  quvar decrypt text -k alice.qkey --input msg.quvar --require-signature\n"
    "  quvar decrypt text -k alice.qkey --input msg.quvar --passphrase-env MY_KEY_PASS\n"
    "  quvar decrypt text -k alice.qkey --input msg.quvar --show-metadata --json\n"
    "\n"
    "MTE-PQ5 EXAMPLES (requires --tau):\n"
    "  quvar decrypt text -k alice.qkey --tau alice.qtau --input msg.quvar\n"
    "  (run 'quvar mte' to learn about MTE-PQ5 and the tau datum)";

// Shown only under decrypt file. Its examples use -o, which only the file subcommand defines;
// text's out option has no short name.
constexpr const char* kFileAfterHelp =
    "EXAMPLES:\n"
    "  quvar decrypt file -k alice.qkey -i report.pdf.quvar -o report.pdf\n"
    "  quvar decrypt file -k alice.qkey -i data.zip.quvar -o data.zip --verify-sender bob.qpub\n"
    "  quvar decrypt file -k alice.qkey -i photo.jpg.quvar -o photo.jpg --require-signature\n"
    "  quvar decrypt file -k alice.qkey -i secret.quvar -o output.bin --passphrase-file "
    "/run/secrets/key\n"
    "\n"
    "MTE-PQ5 EXAMPLES (requires --tau):\n"
    "  quvar decrypt file -k alice.qkey --tau alice.qtau -i secret.pdf.quvar -o secret.pdf\n"
    "  quvar decrypt file -k alice.qkey --tau alice.qtau -i msg.quvar --show-metadata\n"
    "  (run 'quvar mte' to learn about MTE-PQ5 and the tau datum)";

// Shared help for the tau option of text and file. stream defines no tau option, and
// run_decrypt_stream opens containers with no tau key.
constexpr const char* kTauHelp =
    "\u03c4 datum file (.qtau) \u2014 required for MTE-PQ5 containers. Generated "
    "automatically with 'keys generate --suite mte-pq5'. Run 'quvar mte' for full "
    "documentation";

// Every decrypt subcommand requires the private key file as --key or -k, and each call returns a
// fresh Arg for one subcommand.
Arg key_option() {
  return Arg::option("key").short_name('k').path().required().help("Path to your .qkey");
}

// The input is --input/-i on the command line; the id (and value name) differs per record.
Arg input_option(const char* id) {
  // The id passed in also becomes the value name, so help shows dt_input or df_input as the
  // placeholder. The matching reader must ask for that same id.
  return Arg::option(id)
      .long_name("input")
      .short_name('i')
      .value_name(id)
      .path()
      .required()
      .help("Input .quvar file");
}

// Reads the ids registered for file. out stays optional here because run_decrypt_file derives a
// path from df_input through default_decrypt_output when it is absent. force is later combined
// with the global force.
Result<DecryptFileArgs, ParseError> decrypt_file_args(Matches& m) {
  DecryptFileArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.df_input, m.require_path("df_input"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.passphrase_env, m.optional_text("passphrase_env"));
  QUVAR_TRY(a.ask_passphrase, m.require_flag("ask_passphrase"));
  QUVAR_TRY(a.verify_sender, m.optional_path("verify_sender"));
  QUVAR_TRY(a.require_signature, m.require_flag("require_signature"));
  QUVAR_TRY(a.allow_unsigned, m.require_flag("allow_unsigned"));
  QUVAR_TRY(a.show_metadata, m.require_flag("show_metadata"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.force, m.require_flag("force"));
  QUVAR_TRY(a.tau, m.optional_path("tau"));
  return a;
}

// stream declares no input option, no passphrase_env and no ask_passphrase. Its handler reads the
// container from standard input and hands only passphrase_file to read_passphrase.
Result<DecryptStreamArgs, ParseError> decrypt_stream_args(Matches& m) {
  DecryptStreamArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.stdin, m.require_flag("stdin"));
  QUVAR_TRY(a.stdout, m.require_flag("stdout"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  return a;
}

}  // namespace

// Takes the command by value, adds the shared text arguments and examples, and returns it, so the
// caller sets about afterwards. Both --stdout and --out exist, and decrypt_text writes to standard
// output when --stdout is set or --out is missing; for example, -o note.txt --stdout still prints
// the plaintext and writes no file.
Command define_decrypt_text_args(Command cmd) {
  return std::move(
      cmd.group("DecryptTextArgs")
          .arg(key_option())
          .arg(input_option("dt_input"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file"))
          .arg(Arg::option("passphrase_env").help("Read passphrase from env var"))
          .arg(Arg::flag("ask_passphrase").help("Ask for passphrase interactively"))
          .arg(Arg::option("verify_sender").path().help("Verify sender with this .qpub"))
          .arg(Arg::flag("require_signature").help("Require a valid signature"))
          .arg(Arg::flag("allow_unsigned").help("Allow unsigned messages"))
          .arg(Arg::flag("show_metadata").help("Show container metadata"))
          .arg(Arg::flag("json").help("Output JSON"))
          .arg(Arg::flag("stdout").help("Write plaintext to stdout"))
          .arg(Arg::option("out").path().help("Output file path"))
          .arg(Arg::option("tau").path().help(kTauHelp))
          .after_help(kTextAfterHelp));
}

Command define_decrypt_commands(Command cmd) {
  // Subcommands are added as text, file, stream. decrypt_command_from_matches maps index 0, 1 and
  // anything else in that order, so it and kDecryptSubcommandNames must change together with this
  // list.
  cmd.subcommand(
      std::move(define_decrypt_text_args(Command("text")).about("Decrypt to text/stdout")));
  // Unlike text, file has a force flag and the -o short name but no stdout flag; run_decrypt_file
  // always writes its plaintext to a file.
  cmd.subcommand(std::move(
      Command("file")
          .group("DecryptFileArgs")
          .arg(key_option())
          .arg(input_option("df_input"))
          .arg(Arg::option("out").short_name('o').path().help("Output file path"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file"))
          .arg(Arg::option("passphrase_env").help("Read passphrase from env var"))
          .arg(Arg::flag("ask_passphrase").help("Ask for passphrase interactively"))
          .arg(Arg::option("verify_sender").path().help("Verify sender with this .qpub"))
          .arg(Arg::flag("require_signature").help("Require a valid signature"))
          .arg(Arg::flag("allow_unsigned").help("Allow unsigned messages"))
          .arg(Arg::flag("show_metadata").help("Show container metadata"))
          .arg(Arg::flag("json").help("Output JSON"))
          .arg(Arg::flag("force").help("Overwrite existing output file"))
          .arg(Arg::option("tau").path().help(kTauHelp))
          .after_help(kFileAfterHelp)
          .about("Decrypt to a file")));
  cmd.subcommand(std::move(Command("stream")
                               .group("DecryptStreamArgs")
                               .arg(key_option())
                               .arg(Arg::flag("stdin").help("Read from stdin"))
                               .arg(Arg::flag("stdout").help("Write to stdout"))
                               .arg(Arg::option("passphrase_file").path().help("Passphrase file"))
                               .about("Decrypt a stream (stdin \u2192 stdout)")));
  return cmd;
}

// Shared by every command built with define_decrypt_text_args. --require-signature passes only
// together with --verify-sender; without it, open_input refuses signed and unsigned messages
// alike. allow_unsigned only turns off decrypt text's warning about an unchecked signature.
Result<DecryptTextArgs, ParseError> decrypt_text_args_from_matches(Matches& m) {
  DecryptTextArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.dt_input, m.require_path("dt_input"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.passphrase_env, m.optional_text("passphrase_env"));
  QUVAR_TRY(a.ask_passphrase, m.require_flag("ask_passphrase"));
  QUVAR_TRY(a.verify_sender, m.optional_path("verify_sender"));
  QUVAR_TRY(a.require_signature, m.require_flag("require_signature"));
  QUVAR_TRY(a.allow_unsigned, m.require_flag("allow_unsigned"));
  QUVAR_TRY(a.show_metadata, m.require_flag("show_metadata"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.stdout, m.require_flag("stdout"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.tau, m.optional_path("tau"));
  return a;
}

Result<DecryptCommand, ParseError> decrypt_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kDecryptSubcommandNames));
  // Index 0 is text and 1 is file; every other index is parsed as stream.
  switch (sub.index) {
    case 0: return detail::lift<DecryptCommand>(decrypt_text_args_from_matches(sub.matches));
    case 1: return detail::lift<DecryptCommand>(decrypt_file_args(sub.matches));
    default: return detail::lift<DecryptCommand>(decrypt_stream_args(sub.matches));
  }
}

}  // namespace quvar::cli
