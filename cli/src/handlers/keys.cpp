// The keys command family: one of the nine subcommands.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/config/config.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/timestamp.hpp"
#include "checks/check_rows.hpp"
#include "files/file_helpers.hpp"
#include "unlock/key_pairs.hpp"
#include "unlock/passphrase.hpp"
#include "checks/record_checks.hpp"
#include "files/paths.hpp"
#include "files/read_file.hpp"
#include "handlers/report_fields.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::display_path;
using format::QKeyFile;
using format::QPubFile;

// Which of the two key file kinds a path names; it is chosen from the extension alone, before any
// file is read.
enum class KeyKind { Private, Public };

// "qkey" or "qpub", compared exactly (case included).
std::optional<KeyKind> key_kind_of(const std::optional<std::string>& ext) {
  // A path with no extension gives an empty optional, which compares unequal to both literals and
  // so ends in nullopt.
  if (ext == "qkey") return KeyKind::Private;
  if (ext == "qpub") return KeyKind::Public;
  return std::nullopt;
}

// The 20-key report of a private key file; the kdf keys are always there.
Json key_file_report(const QKeyFile& key) {
  // The two *_b64_len fields give only the character count of each base64 public key, so the
  // report never carries key material itself, public or secret.
  return Json{
      {"type", key.type},
      {"version", key.version},
      {"suite_id", key.suite_id},
      {"suite_name", key.suite_name},
      {"subject", key.subject},
      {"display_name", optional_json(key.display_name)},
      {"organization", optional_json(key.organization)},
      {"key_id", key.key_id},
      {"fingerprint", key.fingerprint},
      {"key_usage", crypto::key_usage_to_names(key.key_usage)},
      {"export_policy", std::string(format::export_policy_display_name(key.export_policy))},
      {"hardware_bound", key.hardware_bound},
      {"created_at", key.created_at},
      {"expires_at", optional_json(key.expires_at)},
      {"kdf_algorithm", key.kdf.algorithm},
      {"kdf_memory_cost", key.kdf.memory_cost},
      {"kdf_time_cost", key.kdf.time_cost},
      {"kdf_parallelism", key.kdf.parallelism},
      {"kem_public_key_b64_len", char_count(key.kem_public_key)},
      {"sig_public_key_b64_len", char_count(key.sig_public_key)},
  };
}

// Argon2id parameters for a re-wrap: the key's own costs, a fresh salt, version 19.
Result<crypto::KdfParams, crypto::CryptoError> fresh_kdf_like(const crypto::KdfParams& old) {
  // Only the three costs are carried over from old; everything else comes from generate, and its
  // CryptoError is turned into an AppError message by each caller.
  return crypto::KdfParams::generate(old.memory_cost, old.time_cost, old.parallelism);
}

// ---- inspect ----

CommandResult inspect_key(const KeyInspectArgs& args, const RunContext& ctx) {
  // The extension picks the loader: "a.qkey" takes the private branch, "a.qpub" the public one,
  // "a.txt" is refused with 'txt' in the message, and a path with no extension shows ''.
  const auto ext = utf8_extension(args.path);
  const auto kind = key_kind_of(ext);
  if (!kind)
    return Err{AppError(fmt::format("unsupported file extension '{}' (expected .qkey or .qpub)",
                                    ext.value_or("")))};
  // Either the subcommand's own flag or the global one switches to JSON.
  const bool json = args.json || ctx.json;

  if (*kind == KeyKind::Public) {
    auto loaded = format::load_pub_file(args.path);
    if (!loaded) return Err{failed_to_load(args.path, loaded.error())};
    // Binding is checked before anything is printed, so a file that fails it yields only an error,
    // in JSON mode too.
    QUVAR_CHECK(require_identity_binding(*loaded, args.path));
    const QPubFile& pub = *loaded;
    if (json) {
      // Public files print as their own serialized form, while private files use the hand-built
      // report below.
      QUVAR_CHECK(print_line(format::pub_file_to_json(pub)));
      return 0;
    }
    std::vector<TableRow> rows = {
        {"Type", pub.type},
        {"Subject", pub.subject},
        {"Suite", suite_with_id(pub.suite_name, pub.suite_id)},
        {"Key ID", pub.key_id},
        {"Fingerprint", format_fingerprint(pub.fingerprint, false)},
        {"Key Usage", usage_list(pub.key_usage)},
        {"Created", pub.created_at},
    };
    // The table has seven rows, or eight when the file carries an expiry.
    if (pub.expires_at) rows.emplace_back("Expires", *pub.expires_at);
    print_heading("QuvAr Public Key File: " + display_path(args.path));
    print_table(rows);
    return 0;
  }

  auto loaded = format::load_key_file(args.path);
  if (!loaded) return Err{failed_to_load(args.path, loaded.error())};
  QUVAR_CHECK(require_identity_binding(*loaded, args.path));
  const QKeyFile& key = *loaded;
  // The JSON report always includes the four kdf fields, whereas the table below shows them only
  // with --secret-metadata.
  if (json) {
    QUVAR_CHECK(print_json(key_file_report(key)));
    return 0;
  }
  std::vector<TableRow> rows = {
      {"Type", key.type},
      {"Version", key.version},
      {"Subject", key.subject},
      {"Suite", suite_with_id(key.suite_name, key.suite_id)},
      {"Key ID", key.key_id},
      {"Fingerprint", format_fingerprint(key.fingerprint, false)},
      {"Key Usage", usage_list(key.key_usage)},
      {"Created", key.created_at},
  };
  if (key.expires_at) rows.emplace_back("Expires", *key.expires_at);
  // Shown only on request; the numbers are rendered with to_string, memory in KiB as the label
  // says.
  if (args.secret_metadata) {
    rows.emplace_back("KDF Algorithm", key.kdf.algorithm);
    rows.emplace_back("KDF Memory (KiB)", std::to_string(key.kdf.memory_cost));
    rows.emplace_back("KDF Time Cost", std::to_string(key.kdf.time_cost));
    rows.emplace_back("KDF Parallelism", std::to_string(key.kdf.parallelism));
  }
  print_heading("QuvAr Private Key File: " + display_path(args.path));
  print_table(rows);
  return 0;
}

// ---- fingerprint ----

CommandResult show_fingerprint(const KeyFingerprintArgs& args, const RunContext& ctx) {
  // The same exact extension rule as inspect, but this message does not echo the extension.
  const auto kind = key_kind_of(utf8_extension(args.path));
  if (!kind) return Err{AppError("unsupported file type: expected .qkey or .qpub")};

  std::string fingerprint;
  if (*kind == KeyKind::Private) {
    auto loaded = format::load_key_file(args.path);
    if (!loaded) return Err{failed_to_load(args.path, loaded.error())};
    QUVAR_CHECK(require_identity_binding(*loaded, args.path));
    // Moving the fingerprint out is fine because loaded is not used again after this branch.
    fingerprint = std::move(loaded->fingerprint);
  } else {
    auto loaded = format::load_pub_file(args.path);
    if (!loaded) return Err{failed_to_load(args.path, loaded.error())};
    QUVAR_CHECK(require_identity_binding(*loaded, args.path));
    fingerprint = std::move(loaded->fingerprint);
  }

  // JSON carries both the full and the short form; plain output prints only the one that --short
  // selects.
  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json(
        Json{{"fingerprint", fingerprint}, {"short", format_fingerprint(fingerprint, true)}}));
    return 0;
  }
  QUVAR_CHECK(print_line(format_fingerprint(fingerprint, args.short_)));
  return 0;
}

// ---- unlock-test ----

CommandResult unlock_test(const KeyUnlockTestArgs& args) {
  // No identity binding check here: the command only tests the passphrase against the two wrapped
  // secrets.
  auto loaded = format::load_key_file(args.key);
  if (!loaded) return Err{failed_to_load(args.key, loaded.error())};
  const QKeyFile& key = *loaded;
  // Costs are checked before the passphrase is read, so a refused file never prompts and never
  // runs the KDF.
  QUVAR_CHECK(require_bounded_costs(key.kdf, args.key));

  QUVAR_TRY(SecretString passphrase,
            read_passphrase("Passphrase", args.passphrase_file, std::nullopt, true));
  // Both are always tried, so a damaged signature secret shows even when the KEM one opens.
  auto kem = crypto::unwrap_secret(passphrase, key.kem_secret_encrypted, key.kdf);
  auto sig = crypto::unwrap_secret(passphrase, key.sig_secret_encrypted, key.kdf);
  // Wiped once both unwraps have run, since each of them needs it.
  passphrase.wipe();

  // Success needs both halves; the report then goes to standard output and the status is 0.
  if (kem.ok() && sig.ok()) {
    QUVAR_CHECK(print_line(check_row(ok_mark(), "KEM key", "unlocked")));
    QUVAR_CHECK(print_line(check_row(ok_mark(), "Sig key", "unlocked")));
    QUVAR_CHECK(print_line(green("Passphrase is correct.")));
    return 0;
  }
  // When both halves fail, only the KEM error is reported, because it is tested first.
  const std::string reason = !kem.ok() ? kem.error().message() : sig.error().message();
  eprint_line(check_row(fail_mark(), "Key unlock", reason));
  eprint_line(red("Passphrase is INCORRECT or key file is corrupted."));
  // Status 5, with the report on standard error, sets a failed unlock apart from the Err path used
  // for load or read failures.
  return 5;
}

// ---- change-passphrase ----

CommandResult change_passphrase(const KeyChangePassphraseArgs& args) {
  auto loaded = format::load_key_file(args.key);
  if (!loaded) return Err{failed_to_load(args.key, loaded.error())};
  // Costs are checked on the loaded record before it is moved into key, so no prompt comes for a
  // refused file.
  QUVAR_CHECK(require_bounded_costs(loaded->kdf, args.key));
  QKeyFile key = std::move(loaded).value();

  // Always the terminal: no file, variable or quiet mode stands in for the current passphrase.
  QUVAR_TRY(SecretString current,
            read_passphrase("Current passphrase", std::nullopt, std::nullopt, true));
  // Each half stops at its first failure with the same message, so the user is not told which half
  // refused.
  auto kem = crypto::unwrap_secret(current, key.kem_secret_encrypted, key.kdf);
  if (!kem) return Err{AppError("current passphrase is incorrect")};
  auto sig = crypto::unwrap_secret(current, key.sig_secret_encrypted, key.kdf);
  if (!sig) return Err{AppError("current passphrase is incorrect")};
  current.wipe();

  // The new passphrase is asked for only after the current one has opened both halves.
  QUVAR_TRY(SecretString fresh, read_new_passphrase("New passphrase"));

  // Same costs with a fresh salt, so the new wrapping does not reuse the old KDF parameters.
  auto kdf = fresh_kdf_like(key.kdf);
  if (!kdf) return Err{AppError(kdf.error().message())};
  QUVAR_TRY(WrappedSecrets wrapped, wrap_secret_pair(fresh, *kem, *sig, *kdf,
                                                     "failed to wrap KEM key",
                                                     "failed to wrap sig key"));
  // From here on only the wrapped forms are needed, so the new passphrase and both plaintext
  // secrets are wiped.
  fresh.wipe();
  kem->wipe();
  sig->wipe();

  // The backup is taken from the file's bytes on disk before the rewrite, so it still holds the
  // old wrapping; if it fails, the key file is left as it was.
  if (!args.no_backup) {
    const fs::path backup = format::path_with_extension(args.key, "qkey.bak");
    const auto bytes = read_bytes(args.key);
    // The backup still opens with the old passphrase: it gets the key file's own 0600.
    if (!bytes || !format::write_owner_only_file(backup, as_bytes(*bytes), /*sync=*/true).ok())
      return Err{AppError("failed to backup key to " + display_path(backup))};
    (void)print_line(cyan("Backup written to " + display_path(backup)));
  }

  // The KDF record and both wrapped secrets are replaced together, because the new ciphertexts
  // open only with the new salt and parameters.
  key.kdf = std::move(kdf).value();
  key.kem_secret_encrypted = std::move(wrapped.kem);
  key.sig_secret_encrypted = std::move(wrapped.sig);
  // The key file is rewritten in place at its own path; every other field is kept as loaded.
  auto written = format::write_key_file(args.key, key);
  if (!written) return Err{AppError(std::move(written).error().message)};

  QUVAR_CHECK(print_line(green("Passphrase changed successfully.")));
  return 0;
}

// ---- rotate ----

// Beside the old key: "{stem}-rotated.qkey" in the key path's directory.
fs::path rotated_path(const fs::path& key) {
  // An example: "keys/alice.qkey" gives "keys/alice-rotated.qkey"; a path with no stem gives
  // "-rotated.qkey" in its parent directory.
  const std::string stem = utf8_lossy(format::path_file_stem(key).value_or(""));
  return key.parent_path() / (stem + "-rotated.qkey");
}

// Makes a new key pair under the old key's identity and costs, then writes it as a second key
// file, leaving the old file untouched.
CommandResult rotate_key(const KeyRotateArgs& args, const RunContext& ctx) {
  auto loaded = format::load_key_file(args.key);
  if (!loaded) return Err{failed_to_load(args.key, loaded.error())};
  const QKeyFile& old = *loaded;
  // The new key takes the old costs.
  QUVAR_CHECK(require_bounded_costs(old.kdf, args.key));
  // An unknown suite number is refused before any output path is checked or any prompt is shown.
  const auto suite = crypto::suite_from_number(old.suite_id);
  if (!suite) return Err{AppError(crypto::CryptoError::unsupported_suite(old.suite_id).message())};

  // Refused before any prompt or key generation, so nothing is asked for in vain.
  const fs::path out = args.out ? *args.out : rotated_path(args.key);
  // Only the global force flag allows replacing an existing file here; keygen also accepts
  // --overwrite.
  if (!ctx.force && path_exists(out)) return Err{already_exists(out, "--force to overwrite")};
  // Rotating a key onto itself would lose the old key that older messages still need.
  QUVAR_CHECK(refuse_output_over_inputs(out, {args.passphrase_file}, {args.key}));

  // The old secrets are never unwrapped: rotation needs only the public identity.
  QUVAR_TRY(SecretString passphrase,
            read_passphrase("New key passphrase", args.passphrase_file, std::nullopt, !ctx.quiet));

  // The identity is copied from the old file, but the key pairs are new, and so are the
  // fingerprint and key ID that follow.
  QUVAR_TRY(NewKeyPairs pairs,
            new_key_pairs(*ctx.provider, *suite,
                          crypto::KeyIdentity{old.subject, old.display_name, old.organization}));

  auto kdf = fresh_kdf_like(old.kdf);
  if (!kdf) return Err{AppError(kdf.error().message())};
  // Both wrap failures carry the same text, so the message does not tell which half failed.
  QUVAR_TRY(WrappedSecrets wrapped,
            wrap_secret_pair(passphrase, pairs.kem.secret_key, pairs.sig.secret_key, *kdf,
                             "wrap failed", "wrap failed"));
  passphrase.wipe();
  pairs.kem.secret_key.wipe();
  pairs.sig.secret_key.wipe();

  // If no key ID can be made, the call fails before anything is written.
  auto key_id = crypto::new_key_id();
  if (!key_id) return Err{AppError(key_id.error().message())};

  QKeyFile fresh;
  fresh.suite_id = old.suite_id;
  fresh.suite_name = std::string(crypto::suite_display_name(*suite));
  fresh.subject = old.subject;
  fresh.display_name = old.display_name;
  fresh.organization = old.organization;
  fresh.key_id = std::move(key_id).value();
  fresh.fingerprint = std::move(pairs.fingerprint);
  fresh.kdf = std::move(kdf).value();
  fresh.kem_secret_encrypted = std::move(wrapped.kem);
  fresh.sig_secret_encrypted = std::move(wrapped.sig);
  fresh.kem_public_key = base64_encode(pairs.kem.public_key);
  fresh.sig_public_key = base64_encode(pairs.sig.public_key);
  // Usage, export policy and expiry are copied from the old key; expires_at is an absolute
  // timestamp, so the new key expires at the same moment as the old one.
  fresh.key_usage = old.key_usage;
  fresh.export_policy = old.export_policy;
  fresh.hardware_bound = false;
  // Creation time is now, not the old key's, while hardware_bound is always false.
  fresh.created_at = format::utc_timestamp_now();
  fresh.expires_at = old.expires_at;

  // Only a private key file is written; no .qpub is made beside it.
  auto written = format::write_key_file(out, fresh);
  if (!written) return Err{AppError(std::move(written).error().message)};

  if (!ctx.quiet) {
    QUVAR_CHECK(print_line(green("New key written to " + display_path(out))));
    QUVAR_CHECK(
        print_line(cyan("New fingerprint: " + format_fingerprint(fresh.fingerprint, false))));
  }
  return 0;
}

// ---- import ----

CommandResult import_key(const KeyImportArgs& args, const RunContext& ctx) {
  // The home directory is resolved first, even when the extension is then refused.
  const fs::path home = config::home_dir();
  const auto kind = key_kind_of(utf8_extension(args.path));
  if (!kind) return Err{AppError("unsupported file type: expected .qkey or .qpub")};
  // A single message is built up front and serves as the context for either loader's failure.
  const AppError unparsable("failed to parse " + display_path(args.path));

  std::optional<QKeyFile> key;
  std::optional<QPubFile> pub;
  if (*kind == KeyKind::Private) {
    auto loaded = format::load_key_file(args.path);
    if (!loaded) return Err{read_failure(unparsable.message, loaded.error())};
    QUVAR_CHECK(require_identity_binding(*loaded, args.path));
    key = std::move(loaded).value();
  } else {
    auto loaded = format::load_pub_file(args.path);
    if (!loaded) return Err{read_failure(unparsable.message, loaded.error())};
    QUVAR_CHECK(require_identity_binding(*loaded, args.path));
    pub = std::move(loaded).value();
  }

  // Private keys go under keys, public keys under trust, each keeping its file name;
  // "/tmp/bob.qpub" lands at home/trust/bob.qpub.
  const fs::path dir = home / (key ? "keys" : "trust");
  const fs::path dest = dir / format::path_file_name(args.path).value_or("");
  if (!ctx.force && path_exists(dest)) return Err{already_exists(dest, "--force to overwrite")};
  // This also catches the case where the source already sits at the destination, which would
  // otherwise be written over itself.
  QUVAR_CHECK(refuse_output_over_inputs(dest, {args.path}));

  std::error_code ec;
  // The directory is created only after both refusals pass, so a refused import leaves nothing
  // behind.
  fs::create_directories(dir, ec);
  if (ec) return Err{AppError(IoError::from_errno(ec.value()).message())};

  // The parsed record is written back through the format writer, not copied byte for byte; the
  // subject is escaped of control characters before printing.
  if (key) {
    auto written = format::write_key_file(dest, *key);
    if (!written) return Err{AppError(std::move(written).error().message)};
    QUVAR_CHECK(print_line(green(
        fmt::format("Key '{}' imported to {}", escape_control(key->subject), display_path(dest)))));
  } else {
    auto written = format::write_public_key_file(dest, *pub);
    if (!written) return Err{AppError(std::move(written).error().message)};
    QUVAR_CHECK(print_line(green(fmt::format("Public key '{}' imported to {}",
                                             escape_control(pub->subject), display_path(dest)))));
  }
  return 0;
}

// ---- export ----

struct Found {
  // Holds the matched path with its parsed record, so the exporter writes without loading the file
  // again.
  fs::path path;
  QKeyFile key;
};

// A match is an exact subject or key ID, or a fingerprint prefix, so "ab12" matches any
// fingerprint that starts "ab12"; an empty query matches every fingerprint.
bool matches(const QKeyFile& key, std::string_view query) {
  return key.subject == query || key.key_id == query ||
         std::string_view(key.fingerprint).starts_with(query);
}

// The first loadable private key file of the key directory that matches, in listing order.
Result<std::optional<Found>, AppError> find_key(const fs::path& dir, std::string_view query) {
  // The error_code form keeps both construction and increment from throwing; the loop ends at the
  // first error.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    // Only the exact lowercase "qkey" extension counts; other entries, directories included, are
    // skipped.
    if (format::path_extension(entry) != "qkey") continue;
    auto loaded = format::load_key_file(entry, RecordSource::Listed);
    // Files that fail to load are skipped silently instead of stopping the search.
    if (!loaded || !matches(*loaded, query)) continue;
    return std::optional<Found>(Found{entry, std::move(loaded).value()});
  }
  // A listing error is reported as an error, apart from plain not-found; a match found earlier
  // returns before this point.
  if (ec) return Err{AppError(IoError::from_errno(ec.value()).message())};
  return std::optional<Found>();
}

CommandResult export_key(const KeyExportArgs& args, const RunContext& ctx) {
  // The same message is used whether the key directory is missing or no file in it matches.
  const AppError not_found("key not found: " + args.key_id_or_subject);
  const fs::path dir = config::home_dir() / "keys";
  if (!path_exists(dir)) return Err{not_found};

  QUVAR_TRY(std::optional<Found> found, find_key(dir, args.key_id_or_subject));
  if (!found) return Err{not_found};

  // The export policy is informational: a non_exportable key exports like any other.
  const fs::path out =
      args.out ? *args.out
               : fs::path(format::path_file_name(found->path).value_or("exported.qkey"));
  // With no --out, the file name goes to the current directory; this refuses the case where that
  // resolves to the source file itself.
  QUVAR_CHECK(refuse_output_over_inputs(out, {found->path}));
  auto written = format::write_key_file(out, found->key);
  if (!written) return Err{AppError(std::move(written).error().message)};
  // The armored copy follows the plain write, and only the global force allows it to replace an
  // existing file.
  if (args.armor) QUVAR_CHECK(write_armored_copy(out, format::ArmorKind::PrivateKey, ctx.force));

  if (!ctx.quiet) QUVAR_CHECK(print_line(green("Key exported to " + display_path(out))));
  return 0;
}

}  // namespace

// Dispatches on the variant alternative; unlock-test and change-passphrase take no context, so
// quiet and JSON settings do not reach them.
CommandResult run_keys_command(const KeysCommand& command, const RunContext& ctx) {
  return std::visit(
      [&](const auto& args) -> CommandResult {
        using T = std::decay_t<decltype(args)>;
        // The chain is resolved at compile time; the final else takes whatever alternative is
        // left, which here is the export arguments.
        if constexpr (std::is_same_v<T, KeyGenArgs>)
          return generate_key_bundle(args, ctx);
        else if constexpr (std::is_same_v<T, KeyPublicArgs>)
          return export_public_key(args, ctx);
        else if constexpr (std::is_same_v<T, KeyInspectArgs>)
          return inspect_key(args, ctx);
        else if constexpr (std::is_same_v<T, KeyFingerprintArgs>)
          return show_fingerprint(args, ctx);
        else if constexpr (std::is_same_v<T, KeyUnlockTestArgs>)
          return unlock_test(args);
        else if constexpr (std::is_same_v<T, KeyChangePassphraseArgs>)
          return change_passphrase(args);
        else if constexpr (std::is_same_v<T, KeyRotateArgs>)
          return rotate_key(args, ctx);
        else if constexpr (std::is_same_v<T, KeyImportArgs>)
          return import_key(args, ctx);
        else
          return export_key(args, ctx);
      },
      command);
}

}  // namespace quvar::cli
