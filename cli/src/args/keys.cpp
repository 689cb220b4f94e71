// keys and its nine subcommands; keygen and pub share their records and declarations.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// After-help of keys generate. families.hpp also exposes keygen_args, so any command built from it
// prints these lines too.
constexpr const char* kKeygenAfterHelp =
    "EXAMPLES:\n"
    "  quvar keys generate --subject alice@example.org --suite pq5 --out alice\n"
    "  quvar keys generate --subject alice@example.org --suite mte-pq5 --out alice\n"
    "    (creates alice.qkey + alice.qpub + alice.qtau \u2014 keep .qtau private)\n"
    "  quvar keys generate --subject bob@example.org --suite pq3 --random-passphrase --out bob\n"
    "  quvar keys generate --subject ci@example.org --passphrase-env KEY_PASS --out ci";

// Every subcommand here that takes --key marks it required with -k; only the help text differs,
// and the caller passes it in.
Arg key_option(const char* help) {
  return Arg::option("key").short_name('k').path().required().help(help);
}

// The positional path is required, so "keys inspect" alone fails on this first field.
// secret_metadata and json are optional switches.
ArgsDecl<KeyInspectArgs> key_inspect_args() {
  using A = KeyInspectArgs;
  return {
      "KeyInspectArgs",
      {{&A::path,
        Arg::positional("path").path().required().help("Path to the key file (.qkey or .qpub)")},
       {&A::secret_metadata,
        Arg::flag("secret_metadata").help("Show secret-side metadata (does not expose key bytes)")},
       {&A::json, Arg::flag("json").help("Output JSON")}}};
}

ArgsDecl<KeyFingerprintArgs> key_fingerprint_args() {
  using A = KeyFingerprintArgs;
  // The flag's id is "short", and read_args finds the value by that id, so the record field short_
  // can be named differently from it.
  return {"KeyFingerprintArgs",
          {{&A::path, Arg::positional("path").path().required().help("Path to the key file")},
           {&A::short_, Arg::flag("short").help("Show short fingerprint (16 chars)")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

ArgsDecl<KeyUnlockTestArgs> key_unlock_test_args() {
  using A = KeyUnlockTestArgs;
  // Only --key is required; the passphrase file is optional at parse time.
  return {"KeyUnlockTestArgs",
          {{&A::key, key_option("Path to the .qkey file")},
           {&A::passphrase_file, Arg::option("passphrase_file").path().help("Passphrase file")}}};
}

ArgsDecl<KeyChangePassphraseArgs> key_change_passphrase_args() {
  using A = KeyChangePassphraseArgs;
  // Unlike unlock-test and rotate, this subcommand declares no passphrase-file option: only the
  // required key and the optional no_backup switch.
  return {"KeyChangePassphraseArgs",
          {{&A::key, key_option("Path to the .qkey file")},
           {&A::no_backup, Arg::flag("no_backup").help("Skip creating a .qkey.bak backup")}}};
}

ArgsDecl<KeyRotateArgs> key_rotate_args() {
  using A = KeyRotateArgs;
  // out and passphrase_file are both optional. The passphrase file applies to the old key named by
  // --key, not to the new one.
  return {"KeyRotateArgs",
          {{&A::key, key_option("Path to the old .qkey file")},
           {&A::out, Arg::option("out").path().help("Output path for new .qkey")},
           {&A::passphrase_file,
            Arg::option("passphrase_file").path().help("Passphrase file for old key")}}};
}

ArgsDecl<KeyImportArgs> key_import_args() {
  using A = KeyImportArgs;
  // One required positional path and nothing else.
  return {"KeyImportArgs",
          {{&A::path,
            Arg::positional("path").path().required().help("Path to the key file to import")}}};
}

ArgsDecl<KeyExportArgs> key_export_args() {
  using A = KeyExportArgs;
  // The positional takes plain text, with no path() call, since it may name a key ID or a subject.
  // out and armor are optional.
  return {"KeyExportArgs",
          {{&A::key_id_or_subject,
            Arg::positional("key_id_or_subject").required().help("Key ID or subject to export")},
           {&A::out, Arg::option("out").path().help("Output path")},
           {&A::armor, Arg::flag("armor").help("Output ASCII-armored")}}};
}

}  // namespace

// Outside the anonymous namespace because families.hpp declares it, so keygen reuses the record
// and declaration of keys generate.
ArgsDecl<KeyGenArgs> keygen_args() {
  using A = KeyGenArgs;
  // Defaults supply suite pq5, expires_days 365, the full usage list and the Argon2id costs, so
  // these values are present even when omitted. 65536 KiB is 64 MiB. Here -o is org; out has no
  // short form, unlike in encrypt file and decrypt file.
  return {
      "KeyGenArgs",
      {{&A::subject, Arg::option("subject").short_name('s').help("Identity (email or identifier)")},
       {&A::name, Arg::option("name").short_name('n').help("Display name")},
       {&A::org, Arg::option("org").short_name('o').help("Organization")},
       {&A::suite, suite_option("suite").default_value("pq5").help(
                       "Cryptographic suite: pq5 (ML-KEM-1024, recommended), pq3 (ML-KEM-768), "
                       "pq5-slh (ML-KEM-1024 + SLH-DSA), mte-pq5 (MTE governed layer \u2014 also "
                       "creates .qtau)")},
       {&A::expires_days, Arg::option("expires_days")
                              .u32()
                              .default_value("365")
                              .help("Key expiry in days (0 = never)")},
       {&A::usage, Arg::option("usage")
                       .default_value("encrypt,decrypt,sign,verify")
                       .help("Key usage flags (comma-separated: encrypt,decrypt,sign,verify)")},
       {&A::out, Arg::option("out").path().help("Output file prefix")},
       {&A::out_dir, Arg::option("out_dir").path().help("Output directory")},
       {&A::passphrase_file,
        Arg::option("passphrase_file").path().help("Read passphrase from file")},
       {&A::passphrase_env, Arg::option("passphrase_env").help("Read passphrase from env var")},
       {&A::ask_passphrase,
        Arg::flag("ask_passphrase").help("Prompt for passphrase interactively")},
       {&A::random_passphrase, Arg::flag("random_passphrase").help("Generate a random passphrase")},
       {&A::print_random_passphrase,
        Arg::flag("print_random_passphrase").help("Print random passphrase to stderr")},
       {&A::kdf_memory,
        Arg::option("kdf_memory").u32().default_value("65536").help("Argon2id memory cost in KiB")},
       {&A::kdf_time, Arg::option("kdf_time").u32().default_value("3").help("Argon2id time cost")},
       {&A::kdf_threads,
        Arg::option("kdf_threads").u32().default_value("4").help("Argon2id threads")},
       {&A::self_signed, Arg::flag("self_signed").help("Issue a self-signed certificate")},
       {&A::no_cert, Arg::flag("no_cert").help("Do not generate a certificate")},
       {&A::armor, Arg::flag("armor").help("Output ASCII-armored files")},
       {&A::json, Arg::flag("json").help("Output JSON summary")},
       {&A::overwrite, Arg::flag("overwrite").help("Overwrite existing files")}},
      kKeygenAfterHelp};
}

// Also declared in families.hpp so that pub reuses it; only --key is required, and the other four
// entries are optional.
ArgsDecl<KeyPublicArgs> key_public_args() {
  using A = KeyPublicArgs;
  return {"KeyPublicArgs",
          {{&A::key, key_option("Path to the .qkey file")},
           {&A::out, Arg::option("out").path().help("Output path for .qpub")},
           {&A::passphrase_file,
            Arg::option("passphrase_file").path().help("Passphrase file (to verify unlock)")},
           {&A::armor, Arg::flag("armor").help("Output ASCII-armored")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

// Nine entries in KeysCommand's alternative order, each variant index being the entry's position.
// generate and public reuse the declarations that keygen and pub also use, so both spellings get
// their help from one place.
Subcommands<KeysCommand> keys_subcommands() {
  return {{"generate", "Generate a new key bundle", keygen_args},
          {"public", "Extract public key from private key", key_public_args},
          {"inspect", "Inspect a key file", key_inspect_args},
          {"fingerprint", "Show key fingerprint", key_fingerprint_args},
          {"unlock-test", "Test if passphrase can unlock a key", key_unlock_test_args},
          {"change-passphrase", "Change key passphrase", key_change_passphrase_args},
          {"rotate", "Rotate to a new key", key_rotate_args},
          {"import", "Import a key", key_import_args},
          {"export", "Export a key", key_export_args}};
}

}  // namespace quvar::cli::args
