// Decryption of texts, files and streams: open a container with the recipient's private key
// file, apply the sender signature policy, then deliver the plaintext.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "quvar/format/container_stream.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/records.hpp"
#include "files/file_helpers.hpp"
#include "files/file_stream.hpp"
#include "unlock/passphrase.hpp"
#include "files/read_file.hpp"
#include "checks/record_checks.hpp"
#include "unlock/tau_unlock.hpp"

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

Result<Bytes, AppError> read_input_file(const fs::path& path) {
  auto data = read_file_bytes(path);
  if (!data) return Err{read_failure("failed to read input: " + display_path(path), data.error())};
  return std::move(data).value();
}

AppError unsupported_suite(std::uint16_t suite) {
  return AppError(crypto::CryptoError::unsupported_suite(suite).message());
}

// The header's suite must be one of the four before any key is touched.
Result<format::ParsedContainer, AppError> parse_source(format::ByteSource& source,
                                                       const fs::path& input_path) {
  auto parsed = format::parse_container_source(source);
  if (!parsed) {
    if (parsed.error().kind() == crypto::CryptoError::Kind::Io)
      return Err{AppError("failed to read input: " + display_path(input_path))};
    return Err{AppError::context("failed to parse container", parsed.error().message())};
  }
  if (!crypto::suite_from_number(parsed->suite_id)) return Err{unsupported_suite(parsed->suite_id)};
  return std::move(parsed).value();
}

Result<format::QKeyFile, AppError> load_key(const fs::path& path) {
  auto key = format::load_key_file(path);
  if (!key) return Err{read_failure("failed to load key: " + display_path(path), key.error())};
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

// What checking the embedded signature against the sender's public key file needs, made
// ready before the payload is decrypted so the plaintext can pass through it as it goes. A
// refusal is kept until decryption has succeeded, where the check belongs. The header's sender
// fingerprint is not compared with the file's.
struct SenderCheck {
  std::optional<AppError> refusal;
  std::unique_ptr<provider::MessageVerifier> verifier;
  format::QPubFile pub;
  fs::path path;
};

SenderCheck prepare_sender_check(const format::ParsedContainer& parsed, const fs::path& sender,
                                 const provider::CryptoProvider& provider) {
  SenderCheck check;
  const auto refuse = [&](AppError e) {
    check.refusal = std::move(e);
    return std::move(check);
  };
  if (!parsed.signature) return refuse(AppError("message has no embedded signature"));
  const auto suite = crypto::suite_from_number(parsed.suite_id);
  if (!suite) return refuse(unsupported_suite(parsed.suite_id));
  auto pub = format::load_pub_file(sender);
  if (!pub)
    return refuse(read_failure("failed to load sender key: " + display_path(sender), pub.error()));
  auto sig_pk = base64_decode(pub->sig_public_key);
  if (!sig_pk) return refuse(AppError("failed to decode sender sig public key"));
  auto verifier = provider.sig_verify_stream(*suite, *sig_pk, *parsed.signature);
  if (!verifier)
    return refuse(AppError::context("signature verification error", verifier.error().message()));
  check.verifier = std::move(verifier).value();
  check.pub = std::move(pub).value();
  check.path = sender;
  return check;
}

Result<void, AppError> conclude_sender_check(SenderCheck& check, bool plaintext_on_stdout) {
  if (check.refusal) return Err{std::move(*check.refusal)};
  auto valid = check.verifier->finish();
  if (!valid)
    return Err{AppError::context("signature verification error", valid.error().message())};
  // A sender file whose keys are not its own is refused, never reported as a bad signature.
  QUVAR_CHECK(require_identity_binding(check.pub, check.path));
  if (!*valid) return Err{AppError("signature INVALID for sender '" + check.pub.subject + "'")};
  const std::string verdict =
      green("Signature valid — from '" + escape_control(check.pub.subject) + "'");
  // Piped plaintext must arrive unchanged, so the verdict then goes to standard error.
  if (plaintext_on_stdout) {
    eprint_line(verdict);
    return {};
  }
  return print_line(verdict);
}

// The key steps of the opening core: key file, passphrase, unwrap, τ datum.
struct OpenKeys {
  SecretBytes kem_secret;
  std::optional<UnlockedTau> tau;
};

Result<OpenKeys, AppError> unlock_for(const format::ParsedContainer& parsed, const OpenOptions& o,
                                      const RunContext& ctx) {
  QUVAR_TRY(const format::QKeyFile key, load_key(o.key));
  OpenKeys keys;
  {
    QUVAR_TRY(SecretString passphrase, key_passphrase(o));
    QUVAR_TRY(keys.kem_secret, unwrap_kem_secret(key, passphrase));
  }  // the passphrase is wiped here
  if (parsed.suite_id == crypto::suite_number(crypto::SuiteId::MtePq5)) {
    if (!o.tau) return Err{AppError("MTE-PQ5 container requires --tau <file.qtau> for decryption")};
    auto unlocked = unlock_tau_datum(*o.tau, std::nullopt, !ctx.quiet);
    if (!unlocked) return Err{tau_unlock_refusal(*o.tau, unlocked.error())};
    keys.tau.emplace(std::move(unlocked).value());
  }
  return keys;
}

// How the caller's source and sink report their own failures.
struct IoFailures {
  std::function<std::optional<AppError>()> source;
  std::function<std::optional<AppError>()> sink;
};

// Decrypts the payload from `source` into `sink`, the plaintext passing through the sender
// check on its way, then applies the signature policy. Only when this succeeds may the sink's
// content be released.
Result<format::OpenedMessage, AppError> decrypt_and_check(const format::ParsedContainer& parsed,
                                                          format::ByteSource& source,
                                                          format::ByteSink& sink,
                                                          const IoFailures& io,
                                                          const OpenOptions& o,
                                                          const RunContext& ctx) {
  format::OpenedMessage message;
  std::optional<SenderCheck> check;
  {
    QUVAR_TRY(OpenKeys keys, unlock_for(parsed, o, ctx));
    if (o.verify_sender) check = prepare_sender_check(parsed, *o.verify_sender, *ctx.provider);
    format::OpenRequest request;
    request.kem_secret_key = keys.kem_secret;
    request.provider = ctx.provider.get();
    request.suite_id = static_cast<crypto::SuiteId>(parsed.suite_id);
    if (keys.tau) request.tau = keys.tau->tau_key();
    std::function<void(ByteView)> observe;
    if (check && check->verifier) observe = [&](ByteView piece) { check->verifier->update(piece); };
    auto opened = format::open_container_stream(parsed, request, source, sink, observe);
    if (!opened) {
      if (auto e = io.source()) return Err{std::move(*e)};
      if (auto e = io.sink()) return Err{std::move(*e)};
      return Err{AppError::context("decryption failed", opened.error().message())};
    }
    message = std::move(opened).value();
  }  // the KEM secret and the decoding seed are wiped here

  if (check) {
    QUVAR_CHECK(conclude_sender_check(*check, o.plaintext_on_stdout));
  } else if (o.require_signature) {
    if (!message.is_signed)
      return Err{AppError("message is not signed but --require-signature was set")};
    // A signature that nobody checks is no signature at all.
    return Err{
        AppError("message is signed but --require-signature needs --verify-sender to check it")};
  } else if (o.warn_unverified && message.is_signed) {
    eprint_line(yellow("Message has a signature but no --verify-sender key was provided."));
  }
  return message;
}

// A whole container in memory (read, dearmored), decrypted in place: the plaintext takes the
// ciphertext's place in `raw`.
struct InMemory {
  Bytes raw;
  format::OpenedMessage message;
  ByteView plaintext;
};

Result<InMemory, AppError> open_in_memory(Bytes raw, const fs::path& input_path,
                                          const OpenOptions& o, const RunContext& ctx) {
  InMemory m;
  m.raw = std::move(raw);
  format::MemorySource source(m.raw);
  QUVAR_TRY(const format::ParsedContainer parsed, parse_source(source, input_path));
  const std::size_t start = static_cast<std::size_t>(parsed.payload_offset);
  InPlaceSink sink(m.raw, start);
  const IoFailures io{[] { return std::optional<AppError>(); },
                      [] { return std::optional<AppError>(); }};
  auto opened = decrypt_and_check(parsed, source, sink, io, o, ctx);
  if (!opened) {
    wipe_container(m.raw);
    return Err{std::move(opened).error()};
  }
  m.message = std::move(opened).value();
  m.plaintext = ByteView(m.raw).subspan(start, sink.end() - start);
  return m;
}

// Writing the plaintext over a file the command reads would destroy it: the container (its
// only copy), the key that opens it, the sender's public key or the τ datum.
template <class A>
Result<void, AppError> refuse_own_input(const fs::path& out, const A& args,
                                        const fs::path& input) {
  return refuse_output_over_inputs(out, {input, args.verify_sender, args.tau}, {args.key});
}

// What "text" and "file" open with; they differ in the input's name and the last two.
template <class A>
OpenOptions open_options(const A& args, const fs::path& input, bool warn_unverified,
                         bool plaintext_on_stdout) {
  return {args.key,
          input,
          args.passphrase_file,
          args.passphrase_env,
          args.ask_passphrase,
          args.verify_sender,
          args.require_signature,
          args.tau,
          warn_unverified,
          plaintext_on_stdout};
}

std::string yes_no(bool b) {
  return b ? "yes" : "no";
}

std::string suite_name(std::uint16_t suite) {
  return std::string(crypto::suite_display_name(static_cast<crypto::SuiteId>(suite)));
}

}  // namespace

CommandResult run_decrypt_command(const DecryptCommand& command, const RunContext& ctx) {
  if (auto* a = std::get_if<DecryptTextArgs>(&command)) return decrypt_text(*a, ctx);
  if (auto* a = std::get_if<DecryptFileArgs>(&command)) return run_decrypt_file(*a, ctx);
  return run_decrypt_stream(std::get<DecryptStreamArgs>(command), ctx);
}

CommandResult decrypt_text(const DecryptTextArgs& args, const RunContext& ctx) {
  const bool to_stdout = args.stdout || !args.out;
  if (!to_stdout) QUVAR_CHECK(refuse_own_input(*args.out, args, args.dt_input));

  const OpenOptions options =
      open_options(args, args.dt_input, !args.allow_unsigned, to_stdout);
  QUVAR_TRY(Bytes bytes, read_input_file(args.dt_input));
  QUVAR_TRY(Bytes raw, dearmor_if_armored(std::move(bytes)));
  QUVAR_TRY(InMemory opened, open_in_memory(std::move(raw), args.dt_input, options, ctx));
  const format::OpenedMessage& m = opened.message;

  if (to_stdout) {
    QUVAR_CHECK(write_raw_stdout(opened.plaintext));
  } else {
    QUVAR_CHECK(write_output_atomic(*args.out, opened.plaintext, ctx.force, /*sync=*/true));
    if (!ctx.quiet) QUVAR_CHECK(print_line(green("Decrypted to " + display_path(*args.out))));
  }
  wipe_container(opened.raw);

  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json(Json{{"has_cert", m.has_certificate},
                                {"payload_bytes", m.payload_length},
                                {"recipient_fingerprint", m.recipient_fingerprint.hex()},
                                {"sender_fingerprint", m.sender_fingerprint.hex()},
                                {"signed", m.is_signed},
                                {"suite", suite_name(m.suite_id)},
                                {"total_size_bytes", m.total_size}}));
  } else if (args.show_metadata) {
    print_table({{"Suite", suite_name(m.suite_id)},
                 {"Signed", yes_no(m.is_signed)},
                 {"Has cert", yes_no(m.has_certificate)},
                 {"Sender FP", m.sender_fingerprint.hex()},
                 {"Recipient FP", m.recipient_fingerprint.hex()},
                 {"Payload bytes", std::to_string(m.payload_length)},
                 {"Total size", std::to_string(m.total_size)}});
  }
  return 0;
}

namespace {

Result<format::OpenedMessage, AppError> decrypt_file_to(const fs::path& input_path,
                                                        const fs::path& out, bool force,
                                                        const OpenOptions& options,
                                                        const RunContext& ctx) {
  const auto read_failed = [&] {
    return AppError("failed to read input: " + display_path(input_path));
  };
  auto opened_input = InputFile::open(input_path);
  if (!opened_input) return Err{read_failure(read_failed().message, opened_input.error())};
  InputFile input = std::move(opened_input).value();

  // An armored container is text around the whole of it: decoded in memory, then decrypted
  // from there into the output file like any other.
  std::optional<Bytes> dearmored;
  constexpr std::string_view kBegin = "-----BEGIN";
  if (input.size() >= kBegin.size()) {
    char head[kBegin.size()];
    if (!input.read_at(0, reinterpret_cast<std::uint8_t*>(head), sizeof head))
      return Err{read_failed()};
    if (std::string_view(head, sizeof head) == kBegin) {
      auto all = input.read_all();
      if (!all) return Err{read_failure(read_failed().message, all.error())};
      QUVAR_TRY(dearmored, dearmor_if_armored(std::move(all).value()));
    }
  }
  std::optional<format::MemorySource> memory;
  if (dearmored) memory.emplace(*dearmored);
  format::ByteSource& source = memory ? static_cast<format::ByteSource&>(*memory) : input;

  QUVAR_TRY(const format::ParsedContainer parsed, parse_source(source, input_path));
  // The plaintext goes to a temporary sibling that becomes the output only once the tag and
  // the signature policy have passed; on any failure it is removed.
  struct Forward final : format::ByteSink {
    std::optional<OutputFile> file;
    std::optional<AppError> create_error;
    const fs::path* out = nullptr;
    bool write(ByteView bytes) override {
      if (!file && !create_error) {
        // A plaintext is flushed to disk before it takes the output's name.
        auto created = OutputFile::create(*out, /*sync=*/true);
        if (!created) {
          create_error = std::move(created).error();
          return false;
        }
        file.emplace(std::move(created).value());
      }
      return file && file->write(bytes);
    }
  } sink;
  sink.out = &out;
  const IoFailures io{[&]() -> std::optional<AppError> {
                        if (input.error()) return read_failed();
                        return std::nullopt;
                      },
                      [&]() -> std::optional<AppError> {
                        if (sink.create_error) return *sink.create_error;
                        if (sink.file && sink.file->failed()) return sink.file->error();
                        return std::nullopt;
                      }};
  QUVAR_TRY(format::OpenedMessage message,
            decrypt_and_check(parsed, source, sink, io, options, ctx));
  // An empty plaintext never reached the sink.
  if (!sink.file && !sink.write({})) return Err{*io.sink()};
  QUVAR_CHECK(sink.file->commit(force));
  return message;
}

}  // namespace

CommandResult run_decrypt_file(const DecryptFileArgs& args, const RunContext& ctx) {
  const fs::path out = default_decrypt_output(args.out, args.df_input);
  QUVAR_CHECK(refuse_own_input(out, args, args.df_input));

  const OpenOptions options = open_options(args, args.df_input, false, false);
  QUVAR_TRY(const format::OpenedMessage m,
            decrypt_file_to(args.df_input, out, args.force || ctx.force, options, ctx));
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

CommandResult run_decrypt_stream(const DecryptStreamArgs& args, const RunContext& ctx) {
  auto input = read_fd_bytes(STDIN_FILENO);
  if (!input) return Err{AppError(input.error().message())};
  QUVAR_TRY(Bytes raw, dearmor_if_armored(std::move(input).value()));
  format::MemorySource source(raw);
  QUVAR_TRY(const format::ParsedContainer parsed, parse_source(source, "-"));
  QUVAR_TRY(const format::QKeyFile key, load_key(args.key));

  // Decrypted in place: the container read from standard input is the only copy held.
  const std::size_t start = static_cast<std::size_t>(parsed.payload_offset);
  InPlaceSink sink(raw, start);
  {
    SecretBytes kem_secret;
    {
      // Standard input carries the container, so a prompt goes to the controlling terminal.
      QUVAR_TRY(SecretString passphrase,
                read_passphrase(kKeyPrompt, args.passphrase_file, std::nullopt, true));
      QUVAR_TRY(kem_secret, unwrap_kem_secret(key, passphrase));
    }
    format::OpenRequest request;
    request.kem_secret_key = kem_secret;
    request.provider = ctx.provider.get();
    request.suite_id = static_cast<crypto::SuiteId>(parsed.suite_id);
    auto opened = format::open_container_stream(parsed, request, source, sink);
    if (!opened) {
      wipe_container(raw);
      return Err{AppError::context("decryption failed", opened.error().message())};
    }
  }
  auto written = write_raw_stdout(ByteView(raw).subspan(start, sink.end() - start));
  wipe_container(raw);
  QUVAR_CHECK(std::move(written));
  return 0;
}

}  // namespace quvar::cli
