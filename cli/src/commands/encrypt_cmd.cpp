// Encryption of texts, files and streams into containers for one recipient.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "encrypt_core.hpp"
#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "support/file_helpers.hpp"
#include "support/passphrase.hpp"
#include "support/read_file.hpp"
#include "support/record_checks.hpp"
#include "support/tau_unlock.hpp"

namespace quvar::cli {

namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

// Returned when MTE-PQ5 is chosen without --tau, and always for the stream form, which sets
// allow_tau to false.
constexpr const char* kMteNeedsTau = "suite MTE-PQ5 requires --tau <file.qtau>";

Result<Bytes, IoError> read_stdin() {
  return read_fd_bytes(STDIN_FILENO);
}

// The container (or its armor) on standard output, nothing added; a failure is the OS error's
// own message.
Result<void, AppError> write_bytes_stdout(ByteView bytes) {
  // An empty buffer skips fwrite but is still flushed. A short write or a failed flush reports the
  // current OS error's message.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return Err{AppError(IoError::last().message())};
  if (std::fflush(stdout) != 0) return Err{AppError(IoError::last().message())};
  return {};
}

// A loaded .qpub together with its base64-decoded KEM key and parsed fingerprint. The path is kept
// for the identity-binding check that seal_plaintext runs after sealing.
struct Recipient {
  fs::path path;
  format::QPubFile pub;
  Bytes kem_public_key;
  format::Fingerprint fingerprint{};
};

// Fails in three steps in order: load, then KEM key decode, then fingerprint parse. The load
// failure names only the path, not its cause.
Result<Recipient, AppError> load_recipient(const fs::path& path) {
  auto pub = format::load_pub_file(path);
  if (!pub)
    return Err{AppError(fmt::format("failed to load recipient key: {}", display_path(path)))};
  Recipient r;
  r.path = path;
  r.pub = std::move(pub).value();
  auto kem = base64_decode(r.pub.kem_public_key);
  if (!kem) return Err{AppError("failed to decode recipient KEM public key")};
  r.kem_public_key = std::move(kem).value();
  QUVAR_TRY(r.fingerprint, parse_fingerprint_hex(r.pub.fingerprint));
  return r;
}

// The command line's --suite (before or after the subcommand), else the recipient's own suite
// when it is one of the four, else the configured default.
SuiteId choose_suite(const std::optional<SuiteArg>& own, const Cli& cli,
                     const format::QPubFile& recipient, const RunContext& ctx) {
  // A suite given after the subcommand (own) beats one given before it (cli.suite). A recipient
  // suite number that suite_from_number does not know falls through to ctx.suite_id.
  if (own) return suite_arg_to_suite_id(*own);
  if (cli.suite) return suite_arg_to_suite_id(*cli.suite);
  if (auto s = crypto::suite_from_number(recipient.suite_id)) return *s;
  return ctx.suite_id;
}

// The detached signature over the plaintext and the signer's fingerprint, both copied into the
// SealRequest.
struct SigningIdentity {
  Bytes signature;
  format::Fingerprint fingerprint{};
};

// Signs the plaintext with the sender's signature key under the container's suite. Only the
// signature secret is unwrapped; it and the passphrase are wiped on every path.
Result<SigningIdentity, AppError> load_signing_key(ByteView plaintext, const fs::path& key_path,
                                                   const std::optional<fs::path>& passphrase_file,
                                                   SuiteId suite, const RunContext& ctx) {
  // The binding and KDF-cost checks run before the passphrase is read, so a bad key file is
  // refused without asking for a passphrase.
  auto key = format::load_key_file(key_path);
  if (!key)
    return Err{AppError(fmt::format("failed to load signing key: {}", display_path(key_path)))};
  QUVAR_CHECK(require_identity_binding(*key, key_path));
  QUVAR_CHECK(require_bounded_costs(key->kdf, key_path));
  QUVAR_TRY(SecretString passphrase,
            read_passphrase("Signing key passphrase", passphrase_file, std::nullopt, !ctx.quiet));
  auto secret = crypto::unwrap_secret(passphrase.bytes(), key->sig_secret_encrypted, key->kdf);
  // Wiped before the unwrap result is checked, so it is cleared on the failure path too.
  passphrase.wipe();
  // Any unwrap failure is reported as a bad passphrase.
  if (!secret) return Err{AppError("failed to unlock signing key: bad passphrase")};
  SecretBytes sig_secret = std::move(secret).value();
  auto signature = ctx.provider->sig_sign(suite, sig_secret.view(), plaintext);
  // Wiped before the signing result is checked, for the same reason as the passphrase above.
  sig_secret.wipe();
  if (!signature) return Err{AppError::context("signing failed", signature.error().message())};
  SigningIdentity id;
  id.signature = std::move(signature).value();
  QUVAR_TRY(id.fingerprint, parse_fingerprint_hex(key->fingerprint));
  return id;
}

// JSON output: the command's own --json or the global one.
bool json_output(bool own_json, const RunContext& ctx) {
  return own_json || ctx.json;
}

Result<void, AppError> print_done(std::string_view what, const fs::path& path) {
  return print_line(green(fmt::format("{} {}", what, display_path(path))));
}

}  // namespace

// Steps run in this order: recipient, suite, signature, τ, seal, binding check. The signing
// passphrase is therefore asked before the τ passphrase, and a bad recipient file fails before
// either prompt.
Result<SealedMessage, AppError> seal_plaintext(ByteView plaintext, const SealOptions& options,
                                               const Cli& cli, const RunContext& ctx) {
  QUVAR_TRY(Recipient recipient, load_recipient(options.recipient));
  const SuiteId suite = choose_suite(options.suite, cli, recipient.pub, ctx);

  std::optional<SigningIdentity> signer;
  if (options.sign_key) {
    QUVAR_TRY(signer, load_signing_key(plaintext, *options.sign_key, options.sign_passphrase_file,
                                       suite, ctx));
  }

  // An MTE-PQ5 container without its envelope could never be opened, so no τ datum, no seal.
  std::optional<UnlockedTau> tau;
  // With allow_tau false, a stream whose suite resolves to MTE-PQ5, whether from --suite or from
  // the recipient's .qpub, is always refused.
  if (suite == SuiteId::MtePq5) {
    if (!options.allow_tau || !options.tau) return Err{AppError(kMteNeedsTau)};
    auto unlocked = unlock_tau_datum(*options.tau, options.tau_passphrase_env, !ctx.quiet);
    if (!unlocked) return Err{tau_unlock_refusal(*options.tau, unlocked.error())};
    tau = std::move(unlocked).value();
  }

  format::SealRequest request;
  if (signer) {
    request.signature = std::move(signer->signature);
    request.sender_fingerprint = signer->fingerprint;
  }
  request.recipient_kem_public_key = recipient.kem_public_key;
  request.recipient_fingerprint = recipient.fingerprint;
  request.plaintext = plaintext;
  request.provider = ctx.provider.get();
  if (tau) {
    // Only the MTE-PQ5 path sets the decoding seed and section count; other suites leave the
    // SealRequest defaults.
    request.decoding_seed = tau->seed();
    request.section_count = tau->section_count;
  }
  // The binding fingerprint is the recipient's own fingerprint, and the policy id is always 0
  // here.
  request.binding_fingerprint = recipient.fingerprint;
  request.policy_id = 0;
  request.suite_id = suite;

  auto container = format::seal_container(std::move(request));
  if (!container) return Err{AppError::context("encryption failed", container.error().message())};
  // After sealing, so a key of the wrong length keeps the encapsulation's error; nothing has
  // left the process yet.
  QUVAR_CHECK(require_identity_binding(recipient.pub, recipient.path));

  SealedMessage sealed;
  sealed.container = std::move(container).value();
  sealed.recipient_subject = std::move(recipient.pub.subject);
  sealed.suite = suite;
  sealed.is_signed = signer.has_value();
  return sealed;
}

CommandResult encrypt_text(const EncryptTextArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  // The overlap check runs only when a file will be written; with --stdout, --out is ignored and
  // nothing is checked.
  if (args.out && !args.stdout) {
    QUVAR_CHECK(refuse_output_over_inputs(
        *args.out, {args.recipient, args.tau, args.sign_passphrase_file}, {args.sign_key}));
  }

  Bytes plaintext;
  // --text wins over standard input. Without it, stdin is read even when --stdin is absent. An
  // empty read is refused unless --stdin was given, so `encrypt text -r a.qpub < /dev/null` fails,
  // while adding --stdin seals an empty message.
  if (args.text) {
    plaintext = to_bytes(*args.text);
  } else {
    auto input = read_stdin();
    if (!input) return Err{AppError(input.error().message())};
    plaintext = std::move(input).value();
    if (plaintext.empty() && !args.stdin)
      return Err{AppError("no input: use --text <text> or --stdin")};
  }

  SealOptions options;
  options.recipient = args.recipient;
  options.suite = args.suite;
  options.sign_key = args.sign_key;
  options.sign_passphrase_file = args.sign_passphrase_file;
  options.tau = args.tau;
  options.tau_passphrase_env = args.tau_passphrase_env;
  QUVAR_TRY(SealedMessage sealed, seal_plaintext(plaintext, options, cli, ctx));

  const std::string armored =
      args.armor ? format::armor_encode(sealed.container, format::ArmorKind::Message)
                 : std::string();
  // The armored string stays in scope, so the ByteView taken from it is valid for both writes
  // below.
  const ByteView output = args.armor ? as_bytes(armored) : ByteView(sealed.container);

  // Standard output carries the container alone: with --stdout nothing follows it, not even
  // the summary an --out would otherwise bring.
  if (args.stdout || !args.out) {
    // Reached with --stdout, or with neither --stdout nor --out; both cases write the container to
    // standard output and print no summary.
    QUVAR_CHECK(write_bytes_stdout(output));
    return 0;
  }

  // Only the global force applies, since the text form has no --force of its own.
  QUVAR_CHECK(write_output_atomic(*args.out, output, ctx.force));
  if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted to", *args.out));

  const std::string suite_name(crypto::suite_display_name(sealed.suite));
  // The JSON summary is printed even under --quiet; the table is printed only when JSON is off and
  // quiet is not set.
  if (json_output(args.json, ctx)) {
    Json summary = {{"out", display_path(*args.out)},
                    {"recipient", sealed.recipient_subject},
                    {"signed", sealed.is_signed},
                    {"size_bytes", sealed.container.size()},
                    {"suite", suite_name}};
    QUVAR_CHECK(print_json(summary));
  } else if (!ctx.quiet) {
    print_table({{"Recipient", sealed.recipient_subject},
                 {"Suite", suite_name},
                 {"Size", fmt::format("{} bytes", sealed.container.size())},
                 {"Signed", sealed.is_signed ? "yes" : "no"}});
  }
  return 0;
}

CommandResult run_encrypt_file(const EncryptFileArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  // When --armor is given, the extension is replaced with quvar.asc on an explicit -o as well as
  // on the derived default.
  fs::path out = default_encrypt_output(args.out, args.input);
  if (args.armor) out = format::path_with_extension(out, "quvar.asc");
  // Sealing a file over itself (or over a key it reads) would leave only the container.
  QUVAR_CHECK(refuse_output_over_inputs(
      out, {args.input, args.recipient, args.tau, args.sign_passphrase_file}, {args.sign_key}));

  // The whole input is read into memory, and only after the overlap refusal has passed.
  auto input = read_file_bytes(args.input);
  if (!input)
    return Err{AppError(fmt::format("failed to read input file: {}", display_path(args.input)))};
  const Bytes plaintext = std::move(input).value();

  SealOptions options;
  options.recipient = args.recipient;
  options.suite = args.suite;
  options.sign_key = args.sign_key;
  options.sign_passphrase_file = args.sign_passphrase_file;
  options.tau = args.tau;
  options.tau_passphrase_env = args.tau_passphrase_env;
  QUVAR_TRY(SealedMessage sealed, seal_plaintext(plaintext, options, cli, ctx));

  // Either the file form's own --force or the global one allows overwriting.
  const bool force = args.force || ctx.force;
  if (args.armor) {
    const std::string armored = format::armor_encode(sealed.container, format::ArmorKind::Message);
    QUVAR_CHECK(write_output_atomic(out, as_bytes(armored), force));
    if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted (armored) to", out));
  } else {
    QUVAR_CHECK(write_output_atomic(out, sealed.container, force));
    if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted to", out));
  }

  // JSON is printed even under --quiet; the file form has no table.
  if (json_output(args.json, ctx)) {
    Json summary = {{"ciphertext_bytes", sealed.container.size()},
                    {"input", display_path(args.input)},
                    {"out", display_path(out)},
                    {"plaintext_bytes", plaintext.size()},
                    {"recipient", sealed.recipient_subject},
                    {"signed", sealed.is_signed},
                    {"suite", std::string(crypto::suite_display_name(sealed.suite))}};
    QUVAR_CHECK(print_json(summary));
  }
  return 0;
}

CommandResult run_encrypt_stream(const EncryptStreamArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));

  // Unlike the text form, an empty stdin is not refused; it is sealed as an empty message.
  auto input = read_stdin();
  if (!input) return Err{AppError(input.error().message())};
  const Bytes plaintext = std::move(input).value();

  // --stdin and --stdout are accepted but change nothing: a stream always goes stdin to stdout.
  SealOptions options;
  options.recipient = args.recipient;
  options.suite = args.suite;
  // Keeps τ out of streams; together with the unset tau path, an MTE-PQ5 suite here ends in
  // kMteNeedsTau.
  options.allow_tau = false;
  QUVAR_TRY(SealedMessage sealed, seal_plaintext(plaintext, options, cli, ctx));
  QUVAR_CHECK(write_bytes_stdout(sealed.container));
  return 0;
}

}  // namespace quvar::cli
