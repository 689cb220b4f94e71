// decrypt and dec (text, file, stream) and open; open and both "text" subcommands share
// DecryptTextArgs with its examples.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Printed after the arguments of decrypt text and of every other command that reuses
// decrypt_text_args. add_args sets it only because the text is non-empty.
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

// After-help for decrypt file only; the stream subcommand carries none.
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

// Shared by the tau option of text and file; the stream subcommand declares no tau.
constexpr const char* kTauHelp =
    "\u03c4 datum file (.qtau) \u2014 required for MTE-PQ5 containers. Generated "
    "automatically with 'keys generate --suite mte-pq5'. Run 'quvar mte' for full "
    "documentation";

// Required, so read_args fails on the key field when neither --key nor -k is given, before any
// later field is read.
Arg key_option() {
  return Arg::option("key").short_name('k').path().required().help("Path to your .qkey");
}

// The input is --input/-i on the command line; the id (and value name) differs per record.
Arg input_option(const char* id) {
  // The id is what read_args looks up in the matches, so DecryptFileArgs uses df_input and
  // DecryptTextArgs uses dt_input while both take --input/-i.
  return Arg::option(id).long_name("input").short_name('i').value_name(id).path().required().help(
      "Input .quvar file");
}

// How "text" and "file" unlock the key and check the message, in their order.
template <class A>
std::vector<ArgDecl<A>> unlock_and_check_args() {
  // Every record A passed here must have all eight fields. joined splices this run into the middle
  // of each declaration, so both help order and read order are key, input, then these, then the
  // record's own tail.
  return {
      {&A::passphrase_file, Arg::option("passphrase_file").path().help("Passphrase file")},
      {&A::passphrase_env, Arg::option("passphrase_env").help("Read passphrase from env var")},
      {&A::ask_passphrase, Arg::flag("ask_passphrase").help("Ask for passphrase interactively")},
      {&A::verify_sender,
       Arg::option("verify_sender").path().help("Verify sender with this .qpub")},
      {&A::require_signature, Arg::flag("require_signature").help("Require a valid signature")},
      {&A::allow_unsigned, Arg::flag("allow_unsigned").help("Allow unsigned messages")},
      {&A::show_metadata, Arg::flag("show_metadata").help("Show container metadata")},
      {&A::json, Arg::flag("json").help("Output JSON")}};
}

ArgsDecl<DecryptFileArgs> decrypt_file_args() {
  using A = DecryptFileArgs;
  // Here out takes -o and the tail adds force and tau. The text form gives out no short name and
  // adds stdout instead.
  return {
      "DecryptFileArgs",
      joined<A>({{{&A::key, key_option()},
                  {&A::df_input, input_option("df_input")},
                  {&A::out, Arg::option("out").short_name('o').path().help("Output file path")}},
                 unlock_and_check_args<A>(),
                 {{&A::force, Arg::flag("force").help("Overwrite existing output file")},
                  {&A::tau, Arg::option("tau").path().help(kTauHelp)}}}),
      kFileAfterHelp};
}

ArgsDecl<DecryptStreamArgs> decrypt_stream_args() {
  using A = DecryptStreamArgs;
  // A short list with no input option, no tau and no after-help. stdin and stdout are plain
  // switches, and neither is required here.
  return {"DecryptStreamArgs",
          {{&A::key, key_option()},
           {&A::stdin, Arg::flag("stdin").help("Read from stdin")},
           {&A::stdout, Arg::flag("stdout").help("Write to stdout")},
           {&A::passphrase_file, Arg::option("passphrase_file").path().help("Passphrase file")}}};
}

}  // namespace

// Outside the anonymous namespace because families.hpp declares it for use beyond this file's
// subcommand list.
ArgsDecl<DecryptTextArgs> decrypt_text_args() {
  using A = DecryptTextArgs;
  return {"DecryptTextArgs",
          joined<A>({{{&A::key, key_option()}, {&A::dt_input, input_option("dt_input")}},
                     unlock_and_check_args<A>(),
                     {{&A::stdout, Arg::flag("stdout").help("Write plaintext to stdout")},
                      {&A::out, Arg::option("out").path().help("Output file path")},
                      {&A::tau, Arg::option("tau").path().help(kTauHelp)}}}),
          kTextAfterHelp};
}

// Order follows DecryptCommand's alternatives, so text is index 0, file 1 and stream 2.
Subcommands<DecryptCommand> decrypt_subcommands() {
  return {{"text", "Decrypt to text/stdout", decrypt_text_args},
          {"file", "Decrypt to a file", decrypt_file_args},
          {"stream", "Decrypt a stream (stdin \u2192 stdout)", decrypt_stream_args}};
}

}  // namespace quvar::cli::args
