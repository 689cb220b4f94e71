// Encryption of texts, files and streams into containers for one recipient.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "handlers/encrypt_core.hpp"
#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "files/file_helpers.hpp"
#include "files/file_stream.hpp"
#include "unlock/passphrase.hpp"
#include "files/read_file.hpp"
#include "checks/record_checks.hpp"
#include "unlock/tau_unlock.hpp"

namespace quvar::cli {

namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

constexpr const char* kMteNeedsTau = "suite MTE-PQ5 requires --tau <file.qtau>";

Result<Bytes, IoError> read_stdin() {
  return read_fd_bytes(STDIN_FILENO);
}

struct Recipient {
  fs::path path;
  format::QPubFile pub;
  Bytes kem_public_key;
  Fingerprint fingerprint{};
};

Result<Recipient, AppError> load_recipient(const fs::path& path) {
  auto pub = format::load_pub_file(path);
  if (!pub)
    return Err{read_failure(fmt::format("failed to load recipient key: {}", display_path(path)),
                            pub.error())};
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
SuiteId choose_suite(const std::optional<SuiteArg>& own, const format::QPubFile& recipient,
                     const RunContext& ctx) {
  if (own) return suite_arg_to_suite_id(*own);
  if (ctx.suite) return suite_arg_to_suite_id(*ctx.suite);
  if (auto s = crypto::suite_from_number(recipient.suite_id)) return *s;
  return ctx.suite_id;
}

struct SigningIdentity {
  std::unique_ptr<provider::MessageSigner> signer;
  Fingerprint fingerprint{};
};

// Prepares the signature over the plaintext with the sender's signature key under the
// container's suite; the plaintext is absorbed as it is read. Only the signature secret is
// unwrapped; it and the passphrase are wiped on every path (the signer wipes its copy).
Result<SigningIdentity, AppError> load_signing_key(const fs::path& key_path,
                                                   const std::optional<fs::path>& passphrase_file,
                                                   SuiteId suite, const RunContext& ctx) {
  auto key = format::load_key_file(key_path);
  if (!key)
    return Err{read_failure(fmt::format("failed to load signing key: {}", display_path(key_path)),
                            key.error())};
  QUVAR_CHECK(require_identity_binding(*key, key_path));
  QUVAR_CHECK(require_bounded_costs(key->kdf, key_path));
  QUVAR_TRY(SecretString passphrase,
            read_passphrase("Signing key passphrase", passphrase_file, std::nullopt, !ctx.quiet));
  auto secret = crypto::unwrap_secret(passphrase.bytes(), key->sig_secret_encrypted, key->kdf);
  passphrase.wipe();
  if (!secret) return Err{AppError("failed to unlock signing key: bad passphrase")};
  SecretBytes sig_secret = std::move(secret).value();
  auto signer = ctx.provider->sig_sign_stream(suite, sig_secret.view());
  sig_secret.wipe();
  if (!signer) return Err{AppError::context("signing failed", signer.error().message())};
  SigningIdentity id;
  id.signer = std::move(signer).value();
  QUVAR_TRY(id.fingerprint, parse_fingerprint_hex(key->fingerprint));
  return id;
}

Result<Bytes, AppError> finish_signature(provider::MessageSigner& signer) {
  auto signature = signer.finish();
  if (!signature) return Err{AppError::context("signing failed", signature.error().message())};
  return std::move(signature).value();
}

// Everything sealing needs but the plaintext, its signature and the payload itself.
struct PreparedSeal {
  Recipient recipient;
  SuiteId suite = crypto::kDefaultSuite;
  std::optional<SigningIdentity> signer;
  std::optional<Bytes> signature;  // made at once when the plaintext was at hand
  std::optional<UnlockedTau> tau;

  format::SealRequest request(const RunContext& ctx) const {
    format::SealRequest r;
    if (signer) r.sender_fingerprint = signer->fingerprint;
    r.recipient_kem_public_key = recipient.kem_public_key;
    r.recipient_fingerprint = recipient.fingerprint;
    r.provider = ctx.provider.get();
    if (tau) {
      r.decoding_seed = tau->seed();
      r.section_count = tau->section_count;
    }
    r.binding_fingerprint = recipient.fingerprint;
    r.policy_id = 0;
    r.suite_id = suite;
    return r;
  }
};

// The recipient, suite, signing and τ steps in their order. With `plaintext` the signature is
// made right away, as part of the signing step; without it the signer waits for the stream.
Result<PreparedSeal, AppError> prepare_seal(std::optional<ByteView> plaintext,
                                            const SealOptions& options,
                                            const RunContext& ctx) {
  PreparedSeal p;
  QUVAR_TRY(p.recipient, load_recipient(options.recipient));
  p.suite = choose_suite(options.suite, p.recipient.pub, ctx);

  if (options.sign_key) {
    QUVAR_TRY(SigningIdentity id,
              load_signing_key(*options.sign_key, options.sign_passphrase_file, p.suite, ctx));
    if (plaintext) {
      id.signer->update(*plaintext);
      QUVAR_TRY(p.signature, finish_signature(*id.signer));
    }
    p.signer = std::move(id);
  }

  // An MTE-PQ5 container without its envelope could never be opened, so no τ datum, no seal.
  if (p.suite == SuiteId::MtePq5) {
    if (!options.allow_tau || !options.tau) return Err{AppError(kMteNeedsTau)};
    auto unlocked = unlock_tau_datum(*options.tau, options.tau_passphrase_env, !ctx.quiet);
    if (!unlocked) return Err{tau_unlock_refusal(*options.tau, unlocked.error())};
    p.tau = std::move(unlocked).value();
  }
  return p;
}

AppError seal_error(const crypto::CryptoError& e) {
  return AppError::context("encryption failed", e.message());
}

// A sink that writes to standard output; the OS error is kept.
class StdoutSink final : public format::ByteSink {
 public:
  bool write(ByteView bytes) override {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      error = IoError::last().message();
      return false;
    }
    return true;
  }
  std::optional<std::string> error;
};

// JSON output: the command's own --json or the global one.
bool json_output(bool own_json, const RunContext& ctx) {
  return own_json || ctx.json;
}

Result<void, AppError> print_done(std::string_view what, const fs::path& path) {
  return print_line(green(fmt::format("{} {}", what, display_path(path))));
}

// What "text" and "file" seal with: recipient, suite, signer and τ datum.
template <class A>
SealOptions seal_options(const A& args) {
  SealOptions options;
  options.recipient = args.recipient;
  options.suite = args.suite;
  options.sign_key = args.sign_key;
  options.sign_passphrase_file = args.sign_passphrase_file;
  options.tau = args.tau;
  options.tau_passphrase_env = args.tau_passphrase_env;
  return options;
}

}  // namespace

Result<SealedMessage, AppError> seal_plaintext(ByteView plaintext, const SealOptions& options,
                                               const RunContext& ctx) {
  QUVAR_TRY(PreparedSeal p, prepare_seal(plaintext, options, ctx));
  format::SealRequest request = p.request(ctx);
  request.plaintext = plaintext;
  request.signature = std::move(p.signature);
  auto container = format::seal_container(std::move(request));
  if (!container) return Err{seal_error(container.error())};
  // After sealing, so a key of the wrong length keeps the encapsulation's error; nothing has
  // left the process yet.
  QUVAR_CHECK(require_identity_binding(p.recipient.pub, p.recipient.path));

  SealedMessage sealed;
  sealed.container = std::move(container).value();
  sealed.recipient_subject = std::move(p.recipient.pub.subject);
  sealed.suite = p.suite;
  sealed.is_signed = p.signer.has_value();
  return sealed;
}

CommandResult run_encrypt_command(const EncryptCommand& command, const RunContext& ctx) {
  if (auto* a = std::get_if<EncryptTextArgs>(&command)) return encrypt_text(*a, ctx);
  if (auto* a = std::get_if<EncryptFileArgs>(&command)) return run_encrypt_file(*a, ctx);
  return run_encrypt_stream(std::get<EncryptStreamArgs>(command), ctx);
}

CommandResult encrypt_text(const EncryptTextArgs& args, const RunContext& ctx) {
  if (args.out && !args.stdout) {
    QUVAR_CHECK(refuse_output_over_inputs(
        *args.out, {args.recipient, args.tau, args.sign_passphrase_file}, {args.sign_key}));
  }

  Bytes plaintext;
  if (args.text) {
    plaintext = to_bytes(*args.text);
  } else {
    auto input = read_stdin();
    if (!input) return Err{AppError(input.error().message())};
    plaintext = std::move(input).value();
    if (plaintext.empty() && !args.stdin)
      return Err{AppError("no input: use --text <text> or --stdin")};
  }

  const SealOptions options = seal_options(args);
  QUVAR_TRY(SealedMessage sealed, seal_plaintext(plaintext, options, ctx));

  const std::string armored =
      args.armor ? format::armor_encode(sealed.container, format::ArmorKind::Message)
                 : std::string();
  const ByteView output = args.armor ? as_bytes(armored) : ByteView(sealed.container);

  // Standard output carries the container alone: with --stdout nothing follows it, not even
  // the summary an --out would otherwise bring.
  if (args.stdout || !args.out) {
    QUVAR_CHECK(write_raw_stdout(output));
    return 0;
  }

  QUVAR_CHECK(write_output_atomic(*args.out, output, ctx.force));
  if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted to", *args.out));

  const std::string suite_name(crypto::suite_display_name(sealed.suite));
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

Result<FileSealSummary, AppError> seal_file_to(InputFile& input, const fs::path& input_path,
                                                const fs::path& out, bool force,
                                                const SealOptions& options,
                                                const RunContext& ctx, std::size_t chunk) {
  const auto read_failed = [&] {
    return Err{AppError(fmt::format("failed to read input file: {}", display_path(input_path)))};
  };
  QUVAR_TRY(PreparedSeal p, prepare_seal(std::nullopt, options, ctx));
  const format::SealRequest request = p.request(ctx);

  // Every refusal of sealing comes before the output is looked at, as with a whole container:
  // the sealer writes nothing until the payload, so its sink can be opened after it.
  struct Forward final : format::ByteSink {
    format::ByteSink* to = nullptr;
    bool write(ByteView bytes) override { return to != nullptr && to->write(bytes); }
  } forward;
  auto begun = format::ContainerSealer::begin(request, input.size(), p.signer.has_value(), forward);
  if (!begun) return Err{seal_error(begun.error())};
  format::ContainerSealer seal = std::move(begun).value();
  // After encapsulation, so a key of the wrong length keeps its error; nothing is written yet.
  QUVAR_CHECK(require_identity_binding(p.recipient.pub, p.recipient.path));
  QUVAR_CHECK(check_output_free(out, force));
  QUVAR_TRY(OutputFile file, OutputFile::create(out, /*sync=*/false));
  forward.to = &file;

  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, input.size())));
  for (std::uint64_t done = 0; done < input.size();) {
    const std::span<std::uint8_t> piece(
        buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), input.size() - done)));
    if (!input.read_next(piece)) return read_failed();
    if (p.signer) p.signer->signer->update(piece);
    if (auto r = seal.update_in_place(piece); !r) {
      if (file.failed()) return Err{file.error()};
      return Err{seal_error(r.error())};
    }
    done += piece.size();
  }
  std::optional<Bytes> signature;
  if (p.signer) {
    QUVAR_TRY(signature, finish_signature(*p.signer->signer));
  }
  std::optional<ByteView> sig_view;
  if (signature) sig_view = ByteView(*signature);
  auto total = seal.finish(sig_view);
  if (!total) {
    if (file.failed()) return Err{file.error()};
    return Err{seal_error(total.error())};
  }
  QUVAR_CHECK(file.commit(force));

  FileSealSummary summary;
  summary.container_bytes = *total;
  summary.recipient_subject = std::move(p.recipient.pub.subject);
  summary.suite = p.suite;
  summary.is_signed = p.signer.has_value();
  return summary;
}

CommandResult run_encrypt_file(const EncryptFileArgs& args, const RunContext& ctx) {
  fs::path out = default_encrypt_output(args.out, args.input);
  if (args.armor) out = format::path_with_extension(out, "quvar.asc");
  // Sealing a file over itself (or over a key it reads) would leave only the container.
  QUVAR_CHECK(refuse_output_over_inputs(
      out, {args.input, args.recipient, args.tau, args.sign_passphrase_file}, {args.sign_key}));

  auto opened = InputFile::open(args.input);
  if (!opened)
    return Err{read_failure(fmt::format("failed to read input file: {}", display_path(args.input)),
                            opened.error())};
  InputFile input = std::move(opened).value();

  const SealOptions options = seal_options(args);

  const bool force = args.force || ctx.force;
  std::uint64_t container_bytes = 0;
  std::string recipient_subject;
  SuiteId suite = crypto::kDefaultSuite;
  bool is_signed = false;
  if (args.armor) {
    // Armor is text around the whole container, so this form holds it in memory.
    auto all = input.read_all();
    if (!all)
      return Err{read_failure(
          fmt::format("failed to read input file: {}", display_path(args.input)), all.error())};
    const Bytes plaintext = std::move(all).value();
    QUVAR_TRY(SealedMessage sealed, seal_plaintext(plaintext, options, ctx));
    const std::string armored = format::armor_encode(sealed.container, format::ArmorKind::Message);
    QUVAR_CHECK(write_output_atomic(out, as_bytes(armored), force));
    if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted (armored) to", out));
    container_bytes = sealed.container.size();
    recipient_subject = std::move(sealed.recipient_subject);
    suite = sealed.suite;
    is_signed = sealed.is_signed;
  } else {
    QUVAR_TRY(FileSealSummary sealed,
              seal_file_to(input, args.input, out, force, options, ctx,
                           format::kStreamChunkLen));
    if (!ctx.quiet) QUVAR_CHECK(print_done("Encrypted to", out));
    container_bytes = sealed.container_bytes;
    recipient_subject = std::move(sealed.recipient_subject);
    suite = sealed.suite;
    is_signed = sealed.is_signed;
  }

  if (json_output(args.json, ctx)) {
    Json summary = {{"ciphertext_bytes", container_bytes},
                    {"input", display_path(args.input)},
                    {"out", display_path(out)},
                    {"plaintext_bytes", input.size()},
                    {"recipient", recipient_subject},
                    {"signed", is_signed},
                    {"suite", std::string(crypto::suite_display_name(suite))}};
    QUVAR_CHECK(print_json(summary));
  }
  return 0;
}

CommandResult run_encrypt_stream(const EncryptStreamArgs& args, const RunContext& ctx) {

  auto input = read_stdin();
  if (!input) return Err{AppError(input.error().message())};
  const Bytes plaintext = std::move(input).value();

  // --stdin and --stdout are accepted but change nothing: a stream always goes stdin to stdout.
  SealOptions options;
  options.recipient = args.recipient;
  options.suite = args.suite;
  options.allow_tau = false;
  QUVAR_TRY(PreparedSeal p, prepare_seal(plaintext, options, ctx));
  // The container goes out as it is made: the plaintext is the only whole copy held.
  StdoutSink sink;
  auto begun = format::ContainerSealer::begin(p.request(ctx), plaintext.size(), false, sink);
  if (!begun) return Err{seal_error(begun.error())};
  format::ContainerSealer seal = std::move(begun).value();
  // Before the first byte goes out: a recipient file whose keys are not its own seals nothing.
  QUVAR_CHECK(require_identity_binding(p.recipient.pub, p.recipient.path));
  std::optional<crypto::CryptoError> failure;
  if (auto r = seal.update(plaintext); !r) failure = r.error();
  if (!failure) {
    if (auto r = seal.finish(std::nullopt); !r) failure = r.error();
  }
  if (sink.error) return Err{AppError(*sink.error)};
  if (failure) return Err{seal_error(*failure)};
  if (std::fflush(stdout) != 0) return Err{AppError(IoError::last().message())};
  return 0;
}

}  // namespace quvar::cli
