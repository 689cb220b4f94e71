// Decryption of texts, files and streams: open a container with the recipient's private key
// file, apply the sender signature policy, then deliver the plaintext.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/records.hpp"
#include "support/file_helpers.hpp"
#include "support/passphrase.hpp"
#include "support/read_file.hpp"
#include "support/record_checks.hpp"
#include "support/tau_unlock.hpp"

namespace quvar::cli {

namespace {

namespace fs = std::filesystem;
using format::display_path;

constexpr std::string_view kKeyPrompt = "Key passphrase";

// What text and file share of their records.
struct OpenOptions {
  const fs::path& key;
  const fs::path& input;
  const std::optional<fs::path>& passphrase_file;
  const std::optional<std::string>& passphrase_env;
  bool ask_passphrase;
  const std::optional<fs::path>& verify_sender;
  bool require_signature;
  const std::optional<fs::path>& tau;
  // decrypt text warns about a signature it was not asked to check.
  bool warn_unverified;
  // The plaintext goes to standard output, so notes go to standard error.
  bool plaintext_on_stdout;
};

struct Opened {
  format::ParsedContainer parsed;
  format::OpenedMessage message;
};

Result<Bytes, AppError> read_input_file(const fs::path& path) {
  auto data = read_file_bytes(path);
  if (!data) return Err{AppError("failed to read input: " + display_path(path))};
  return std::move(data).value();
}

// The plaintext goes out as it is; a failed write ends the command with the OS error.
Result<void, AppError> write_plaintext_stdout(ByteView bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return Err{AppError(IoError::last().message())};
  if (std::fflush(stdout) != 0) return Err{AppError(IoError::last().message())};
  return {};
}

AppError unsupported_suite(std::uint16_t suite) {
  return AppError(crypto::CryptoError::unsupported_suite(suite).message());
}

// Armor is accepted in place of the raw bytes; the header's suite must be one of the four
// before any key is touched.
Result<format::ParsedContainer, AppError> parse_input(Bytes bytes) {
  QUVAR_TRY(Bytes raw, dearmor_if_armored(std::move(bytes)));
  auto parsed = format::parse_container(raw);
  if (!parsed) return Err{AppError::context("failed to parse container", parsed.error().message())};
  if (!crypto::suite_from_number(parsed->suite_id)) return Err{unsupported_suite(parsed->suite_id)};
  return std::move(parsed).value();
}

Result<format::QKeyFile, AppError> load_key(const fs::path& path) {
  auto key = format::load_key_file(path);
  if (!key) return Err{AppError("failed to load key: " + display_path(path))};
  QUVAR_CHECK(require_bounded_costs(key->kdf, path));
  return std::move(key).value();
}

// Only the KEM secret is unwrapped; the signature secret stays wrapped.
Result<SecretBytes, AppError> unwrap_kem_secret(const format::QKeyFile& key,
                                                const SecretString& passphrase) {
  auto secret = crypto::unwrap_secret(passphrase.bytes(), key.kem_secret_encrypted, key.kdf);
  if (!secret) return Err{AppError("bad passphrase or corrupted key file")};
  return std::move(secret).value();
}

// Any failure of the usual sources (a missing file, an unset variable, no terminal on
// standard input) falls back to one prompt on the controlling terminal.
Result<SecretString, AppError> key_passphrase(const OpenOptions& o) {
  auto pass = read_passphrase(kKeyPrompt, o.passphrase_file, o.passphrase_env, o.ask_passphrase);
  if (pass) return std::move(pass).value();
  auto typed = read_hidden_line(std::string(kKeyPrompt) + ": ");
  if (!typed) return Err{AppError("failed to read passphrase from terminal")};
  return std::move(typed).value();
}

Result<format::OpenedMessage, AppError> open_parsed(const format::ParsedContainer& parsed,
                                                    ByteView kem_secret, const RunContext& ctx,
                                                    std::optional<format::TauKey> tau) {
  format::OpenRequest request;
  request.kem_secret_key = kem_secret;
  request.provider = ctx.provider.get();
  request.suite_id = static_cast<crypto::SuiteId>(parsed.suite_id);
  request.tau = tau;
  auto opened = format::open_container(parsed, request);
  if (!opened) return Err{AppError::context("decryption failed", opened.error().message())};
  return std::move(opened).value();
}

// Checks the embedded signature over the plaintext against the sender's public key file;
// the header's sender fingerprint is not compared with the file's.
Result<void, AppError> verify_sender_signature(const format::ParsedContainer& parsed,
                                               ByteView plaintext, const fs::path& sender,
                                               const provider::CryptoProvider& provider,
                                               bool plaintext_on_stdout) {
  if (!parsed.signature) return Err{AppError("message has no embedded signature")};
  const auto suite = crypto::suite_from_number(parsed.suite_id);
  if (!suite) return Err{unsupported_suite(parsed.suite_id)};
  auto pub = format::load_pub_file(sender);
  if (!pub) return Err{AppError("failed to load sender key: " + display_path(sender))};
  auto sig_pk = base64_decode(pub->sig_public_key);
  if (!sig_pk) return Err{AppError("failed to decode sender sig public key")};
  auto valid = provider.sig_verify(*suite, *sig_pk, plaintext, *parsed.signature);
  if (!valid)
    return Err{AppError::context("signature verification error", valid.error().message())};
  // A sender file whose keys are not its own is refused, never reported as a bad signature.
  QUVAR_CHECK(require_identity_binding(*pub, sender));
  if (!*valid) return Err{AppError("signature INVALID for sender '" + pub->subject + "'")};
  const std::string verdict =
      green("Signature valid — from '" + escape_control(pub->subject) + "'");
  // Piped plaintext must arrive unchanged, so the verdict then goes to standard error.
  if (plaintext_on_stdout) {
    eprint_line(verdict);
    return {};
  }
  return print_line(verdict);
}

// The opening core of decrypt text and decrypt file. Nothing is written before the signature
// policy has passed.
Result<Opened, AppError> open_input(const OpenOptions& o, const RunContext& ctx) {
  QUVAR_TRY(Bytes bytes, read_input_file(o.input));
  QUVAR_TRY(format::ParsedContainer parsed, parse_input(std::move(bytes)));
  QUVAR_TRY(const format::QKeyFile key, load_key(o.key));

  format::OpenedMessage message;
  {
    SecretBytes kem_secret;
    {
      QUVAR_TRY(SecretString passphrase, key_passphrase(o));
      QUVAR_TRY(kem_secret, unwrap_kem_secret(key, passphrase));
    }  // the passphrase is wiped here

    std::optional<UnlockedTau> tau;
    if (parsed.suite_id == crypto::suite_number(crypto::SuiteId::MtePq5)) {
      if (!o.tau)
        return Err{AppError("MTE-PQ5 container requires --tau <file.qtau> for decryption")};
      auto unlocked = unlock_tau_datum(*o.tau, std::nullopt, !ctx.quiet);
      if (!unlocked) return Err{tau_unlock_refusal(*o.tau, unlocked.error())};
      tau.emplace(std::move(unlocked).value());
    }
    std::optional<format::TauKey> tau_key;
    if (tau) tau_key = tau->tau_key();
    QUVAR_TRY(message, open_parsed(parsed, kem_secret, ctx, tau_key));
  }  // the KEM secret and the decoding seed are wiped here

  if (o.verify_sender) {
    QUVAR_CHECK(
        verify_sender_signature(parsed, message.plaintext, *o.verify_sender, *ctx.provider,
                                o.plaintext_on_stdout));
  } else if (o.require_signature) {
    if (!message.is_signed)
      return Err{AppError("message is not signed but --require-signature was set")};
    // A signature that nobody checks is no signature at all.
    return Err{
        AppError("message is signed but --require-signature needs --verify-sender to check it")};
  } else if (o.warn_unverified && message.is_signed) {
    eprint_line(yellow("Message has a signature but no --verify-sender key was provided."));
  }
  return Opened{std::move(parsed), std::move(message)};
}

// Writing the plaintext over the container it came from, or over the key that opens it,
// would destroy the only copy.
Result<void, AppError> refuse_own_input(const fs::path& out, const fs::path& input,
                                        const fs::path& key) {
  if (is_same_file(out, input))
    return Err{AppError("output file is the same as the input: " + display_path(out))};
  if (is_same_file(out, key))
    return Err{AppError("refusing to overwrite the private key file " + display_path(key))};
  return {};
}

std::string yes_no(bool b) {
  return b ? "yes" : "no";
}

std::string suite_name(std::uint16_t suite) {
  return std::string(crypto::suite_display_name(static_cast<crypto::SuiteId>(suite)));
}

}  // namespace

CommandResult decrypt_text(const DecryptTextArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  const bool to_stdout = args.stdout || !args.out;
  if (!to_stdout) QUVAR_CHECK(refuse_own_input(*args.out, args.dt_input, args.key));

  const OpenOptions options{args.key,
                            args.dt_input,
                            args.passphrase_file,
                            args.passphrase_env,
                            args.ask_passphrase,
                            args.verify_sender,
                            args.require_signature,
                            args.tau,
                            !args.allow_unsigned,
                            to_stdout};
  QUVAR_TRY(const Opened opened, open_input(options, ctx));
  const format::OpenedMessage& m = opened.message;

  if (to_stdout) {
    QUVAR_CHECK(write_plaintext_stdout(m.plaintext));
  } else {
    QUVAR_CHECK(write_output_atomic(*args.out, m.plaintext, ctx.force, /*sync=*/true));
    if (!ctx.quiet) QUVAR_CHECK(print_line(green("Decrypted to " + display_path(*args.out))));
  }

  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json(Json{{"has_cert", m.has_certificate},
                                {"payload_bytes", m.payload_length},
                                {"recipient_fingerprint", m.recipient_fingerprint},
                                {"sender_fingerprint", m.sender_fingerprint},
                                {"signed", m.is_signed},
                                {"suite", suite_name(m.suite_id)},
                                {"total_size_bytes", m.total_size}}));
  } else if (args.show_metadata) {
    print_table({{"Suite", suite_name(m.suite_id)},
                 {"Signed", yes_no(m.is_signed)},
                 {"Has cert", yes_no(m.has_certificate)},
                 {"Sender FP", m.sender_fingerprint},
                 {"Recipient FP", m.recipient_fingerprint},
                 {"Payload bytes", std::to_string(m.payload_length)},
                 {"Total size", std::to_string(m.total_size)}});
  }
  return 0;
}

CommandResult run_decrypt_file(const DecryptFileArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  const fs::path out = default_decrypt_output(args.out, args.df_input);
  QUVAR_CHECK(refuse_own_input(out, args.df_input, args.key));

  const OpenOptions options{args.key,
                            args.df_input,
                            args.passphrase_file,
                            args.passphrase_env,
                            args.ask_passphrase,
                            args.verify_sender,
                            args.require_signature,
                            args.tau,
                            false,
                            false};
  QUVAR_TRY(const Opened opened, open_input(options, ctx));
  const format::OpenedMessage& m = opened.message;

  QUVAR_CHECK(write_output_atomic(out, m.plaintext, args.force || ctx.force, /*sync=*/true));
  if (!ctx.quiet) QUVAR_CHECK(print_line(green("Decrypted to " + display_path(out))));

  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json(Json{{"out", display_path(out)},
                                {"payload_bytes", m.payload_length},
                                {"signed", m.is_signed},
                                {"suite", suite_name(m.suite_id)}}));
  } else if (args.show_metadata) {
    print_table({{"Suite", suite_name(m.suite_id)},
                 {"Signed", yes_no(m.is_signed)},
                 {"Payload bytes", std::to_string(m.payload_length)}});
  }
  return 0;
}

CommandResult run_decrypt_stream(const DecryptStreamArgs& args, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  auto input = read_fd_bytes(STDIN_FILENO);
  if (!input) return Err{AppError(input.error().message())};
  QUVAR_TRY(const format::ParsedContainer parsed, parse_input(std::move(input).value()));
  QUVAR_TRY(const format::QKeyFile key, load_key(args.key));

  format::OpenedMessage message;
  {
    SecretBytes kem_secret;
    {
      // Standard input carries the container, so a prompt goes to the controlling terminal.
      QUVAR_TRY(SecretString passphrase,
                read_passphrase(kKeyPrompt, args.passphrase_file, std::nullopt, true));
      QUVAR_TRY(kem_secret, unwrap_kem_secret(key, passphrase));
    }
    QUVAR_TRY(message, open_parsed(parsed, kem_secret, ctx, std::nullopt));
  }
  QUVAR_CHECK(write_plaintext_stdout(message.plaintext));
  return 0;
}

}  // namespace quvar::cli
