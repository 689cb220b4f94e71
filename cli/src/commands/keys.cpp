// keys and its nine subcommands; keygen and pub share their records.
#include <utility>

#include "families.hpp"
#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli {

namespace {

// Printed after the option list of generate and of its root alias keygen, since both are built by
// define_keygen_args. The text is one literal joined from adjacent strings, so each example line
// needs its own newline except the last.
constexpr const char* kKeygenAfterHelp =
    "EXAMPLES:\n"
    "  quvar keys generate --subject alice@example.org --suite pq5 --out alice\n"
    "  quvar keys generate --subject alice@example.org --suite mte-pq5 --out alice\n"
    "    (creates alice.qkey + alice.qpub + alice.qtau \u2014 keep .qtau private)\n"
    "  quvar keys generate --subject bob@example.org --suite pq3 --random-passphrase --out bob\n"
    "  quvar keys generate --subject ci@example.org --passphrase-env KEY_PASS --out ci";

// The --key/-k option shared by public, unlock-test, change-passphrase and rotate. It is a
// required path stored under the id key, which is why each of their readers calls
// require_path("key") and can count on a value being there.
Arg key_option(const char* help) {
  return Arg::option("key").short_name('k').path().required().help(help);
}

}  // namespace

// Fills in the options of a key generation command passed in by name, so "keys generate" and the
// root "keygen" get the same set and both are read by keygen_args_from_matches. Options with a
// default (suite, expires_days, usage and the three kdf costs) are read with require_ calls, and
// those without one are read as optional. Ids use underscores, such as out_dir, and the reader
// must use the same spelling.
Command define_keygen_args(Command cmd) {
  return std::move(
      cmd.group("KeyGenArgs")
          .arg(Arg::option("subject").short_name('s').help("Identity (email or identifier)"))
          .arg(Arg::option("name").short_name('n').help("Display name"))
          .arg(Arg::option("org").short_name('o').help("Organization"))
          .arg(suite_option("suite").default_value("pq5").help(
              "Cryptographic suite: pq5 (ML-KEM-1024, recommended), pq3 (ML-KEM-768), "
              "pq5-slh (ML-KEM-1024 + SLH-DSA), mte-pq5 (MTE governed layer \u2014 also "
              "creates .qtau)"))
          .arg(Arg::option("expires_days").u32().default_value("365").help(
              "Key expiry in days (0 = never)"))
          .arg(Arg::option("usage").default_value("encrypt,decrypt,sign,verify").help(
              "Key usage flags (comma-separated: encrypt,decrypt,sign,verify)"))
          .arg(Arg::option("out").path().help("Output file prefix"))
          .arg(Arg::option("out_dir").path().help("Output directory"))
          .arg(Arg::option("passphrase_file").path().help("Read passphrase from file"))
          .arg(Arg::option("passphrase_env").help("Read passphrase from env var"))
          .arg(Arg::flag("ask_passphrase").help("Prompt for passphrase interactively"))
          .arg(Arg::flag("random_passphrase").help("Generate a random passphrase"))
          .arg(Arg::flag("print_random_passphrase").help("Print random passphrase to stderr"))
          .arg(Arg::option("kdf_memory").u32().default_value("65536").help(
              "Argon2id memory cost in KiB"))
          .arg(Arg::option("kdf_time").u32().default_value("3").help("Argon2id time cost"))
          .arg(Arg::option("kdf_threads").u32().default_value("4").help("Argon2id threads"))
          .arg(Arg::flag("self_signed").help("Issue a self-signed certificate"))
          .arg(Arg::flag("no_cert").help("Do not generate a certificate"))
          .arg(Arg::flag("armor").help("Output ASCII-armored files"))
          .arg(Arg::flag("json").help("Output JSON summary"))
          .arg(Arg::flag("overwrite").help("Overwrite existing files"))
          .after_help(kKeygenAfterHelp));
}

// Shared by "keys public" and the root alias "pub", which are both read through
// key_public_args_from_matches. The key option is required, while out and passphrase_file may be
// left out.
Command define_key_public_args(Command cmd) {
  return std::move(cmd.group("KeyPublicArgs")
                       .arg(key_option("Path to the .qkey file"))
                       .arg(Arg::option("out").path().help("Output path for .qpub"))
                       .arg(Arg::option("passphrase_file").path().help(
                           "Passphrase file (to verify unlock)"))
                       .arg(Arg::flag("armor").help("Output ASCII-armored"))
                       .arg(Arg::flag("json").help("Output JSON")));
}

// Registers the nine subcommands. keys_command_from_matches does not use this order: it switches
// on the position of the chosen name in kKeysSubcommandNames. That list must therefore hold
// generate, public, inspect, fingerprint, unlock-test, change-passphrase, rotate, import and
// export at indices 0 to 8. Adding a subcommand means adding it here, to that list and to the
// switch.
Command define_keys_commands(Command keys) {
  keys.subcommand(std::move(
      define_keygen_args(Command("generate")).about("Generate a new key bundle")));
  keys.subcommand(std::move(define_key_public_args(Command("public"))
                                .about("Extract public key from private key")));
  // The path is positional and required, so "quvar keys inspect alice.qpub" takes the file without
  // a flag.
  keys.subcommand(std::move(
      Command("inspect")
          .group("KeyInspectArgs")
          .arg(Arg::positional("path").path().required().help(
              "Path to the key file (.qkey or .qpub)"))
          .arg(Arg::flag("secret_metadata").help(
              "Show secret-side metadata (does not expose key bytes)"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Inspect a key file")));
  // The flag id is short, but the record field is short_, since short is a C++ keyword.
  keys.subcommand(std::move(
      Command("fingerprint")
          .group("KeyFingerprintArgs")
          .arg(Arg::positional("path").path().required().help("Path to the key file"))
          .arg(Arg::flag("short").help("Show short fingerprint (16 chars)"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Show key fingerprint")));
  keys.subcommand(std::move(
      Command("unlock-test")
          .group("KeyUnlockTestArgs")
          .arg(key_option("Path to the .qkey file"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file"))
          .about("Test if passphrase can unlock a key")));
  // Takes only the key and no_backup and has no passphrase_file option, unlike unlock-test and
  // rotate.
  keys.subcommand(std::move(
      Command("change-passphrase")
          .group("KeyChangePassphraseArgs")
          .arg(key_option("Path to the .qkey file"))
          .arg(Arg::flag("no_backup").help("Skip creating a .qkey.bak backup"))
          .about("Change key passphrase")));
  keys.subcommand(std::move(
      Command("rotate")
          .group("KeyRotateArgs")
          .arg(key_option("Path to the old .qkey file"))
          .arg(Arg::option("out").path().help("Output path for new .qkey"))
          .arg(Arg::option("passphrase_file").path().help("Passphrase file for old key"))
          .about("Rotate to a new key")));
  keys.subcommand(std::move(
      Command("import")
          .group("KeyImportArgs")
          .arg(Arg::positional("path").path().required().help("Path to the key file to import"))
          .about("Import a key")));
  // Export takes a key ID or subject as text, not a path, so its reader uses require_text for it.
  keys.subcommand(std::move(
      Command("export")
          .group("KeyExportArgs")
          .arg(Arg::positional("key_id_or_subject").required().help(
              "Key ID or subject to export"))
          .arg(Arg::option("out").path().help("Output path"))
          .arg(Arg::flag("armor").help("Output ASCII-armored"))
          .about("Export a key")));
  return keys;
}

// Each QUVAR_TRY stores one value or returns its ParseError at once, so the first failing read is
// the one reported.
Result<KeyGenArgs, ParseError> keygen_args_from_matches(Matches& m) {
  KeyGenArgs a;
  QUVAR_TRY(a.subject, m.optional_text("subject"));
  QUVAR_TRY(a.name, m.optional_text("name"));
  QUVAR_TRY(a.org, m.optional_text("org"));
  // Read through require_suite_arg from the same header whose suite_option declared it, rather
  // than as plain text.
  QUVAR_TRY(a.suite, require_suite_arg(m, "suite"));
  QUVAR_TRY(a.expires_days, m.require_u32("expires_days"));
  // The comma-separated usage list is kept as one text; nothing here splits or checks its entries.
  QUVAR_TRY(a.usage, m.require_text("usage"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.out_dir, m.optional_path("out_dir"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.passphrase_env, m.optional_text("passphrase_env"));
  QUVAR_TRY(a.ask_passphrase, m.require_flag("ask_passphrase"));
  QUVAR_TRY(a.random_passphrase, m.require_flag("random_passphrase"));
  QUVAR_TRY(a.print_random_passphrase, m.require_flag("print_random_passphrase"));
  // The three Argon2id costs default to 65536 KiB, 3 and 4; as u32 options with defaults they are
  // read with require_u32.
  QUVAR_TRY(a.kdf_memory, m.require_u32("kdf_memory"));
  QUVAR_TRY(a.kdf_time, m.require_u32("kdf_time"));
  QUVAR_TRY(a.kdf_threads, m.require_u32("kdf_threads"));
  QUVAR_TRY(a.self_signed, m.require_flag("self_signed"));
  QUVAR_TRY(a.no_cert, m.require_flag("no_cert"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.overwrite, m.require_flag("overwrite"));
  return a;
}

// Also called by commands_from_matches for the root pub alias, so it lives outside the anonymous
// namespace.
Result<KeyPublicArgs, ParseError> key_public_args_from_matches(Matches& m) {
  KeyPublicArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<KeyImportArgs, ParseError> key_import_args_from_matches(Matches& m) {
  KeyImportArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  return a;
}

Result<KeyExportArgs, ParseError> key_export_args_from_matches(Matches& m) {
  KeyExportArgs a;
  QUVAR_TRY(a.key_id_or_subject, m.require_text("key_id_or_subject"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.armor, m.require_flag("armor"));
  return a;
}

namespace detail {

namespace {

// These readers are reached only through keys_command_from_matches, since no root alias reuses
// them.
Result<KeyInspectArgs, ParseError> key_inspect_args(Matches& m) {
  KeyInspectArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  QUVAR_TRY(a.secret_metadata, m.require_flag("secret_metadata"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<KeyFingerprintArgs, ParseError> key_fingerprint_args(Matches& m) {
  KeyFingerprintArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  QUVAR_TRY(a.short_, m.require_flag("short"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

Result<KeyUnlockTestArgs, ParseError> key_unlock_test_args(Matches& m) {
  KeyUnlockTestArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  return a;
}

Result<KeyChangePassphraseArgs, ParseError> key_change_passphrase_args(Matches& m) {
  KeyChangePassphraseArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.no_backup, m.require_flag("no_backup"));
  return a;
}

Result<KeyRotateArgs, ParseError> key_rotate_args(Matches& m) {
  KeyRotateArgs a;
  QUVAR_TRY(a.key, m.require_path("key"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  QUVAR_TRY(a.passphrase_file, m.optional_path("passphrase_file"));
  return a;
}

}  // namespace

// The index comes from take_subcommand, which only returns positions inside kKeysSubcommandNames.
// The default branch therefore reads export, index 8, when the list holds the nine names
// registered above.
Result<KeysCommand, ParseError> keys_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, take_subcommand(m, kKeysSubcommandNames));
  switch (sub.index) {
    case 0: return lift<KeysCommand>(keygen_args_from_matches(sub.matches));
    case 1: return lift<KeysCommand>(key_public_args_from_matches(sub.matches));
    case 2: return lift<KeysCommand>(key_inspect_args(sub.matches));
    case 3: return lift<KeysCommand>(key_fingerprint_args(sub.matches));
    case 4: return lift<KeysCommand>(key_unlock_test_args(sub.matches));
    case 5: return lift<KeysCommand>(key_change_passphrase_args(sub.matches));
    case 6: return lift<KeysCommand>(key_rotate_args(sub.matches));
    case 7: return lift<KeysCommand>(key_import_args_from_matches(sub.matches));
    default: return lift<KeysCommand>(key_export_args_from_matches(sub.matches));
  }
}

}  // namespace detail

}  // namespace quvar::cli
