// Signing and verification: detached signatures (.qsig) over a file's exact bytes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/container_stream.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/signature.hpp"
#include "checks/cert_check.hpp"
#include "files/file_helpers.hpp"
#include "files/file_stream.hpp"
#include "unlock/passphrase.hpp"
#include "checks/record_checks.hpp"
#include "checks/unicode_text.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;

// Passes the whole input to `absorb` in pieces of at most `chunk` bytes; false when reading
// fails.
bool feed(InputFile& input, std::size_t chunk, const std::function<void(ByteView)>& absorb) {
  // The buffer is never larger than the file. A 10-byte file with a chunk of 4 gets a 4-byte
  // buffer and pieces of 4, 4 and 2; an empty file gets an empty buffer, the loop never runs, and
  // `absorb` is never called.
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, input.size())));
  for (std::uint64_t done = 0; done < input.size();) {
    const std::span<std::uint8_t> piece(
        buffer.data(),
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), input.size() - done)));
    // A failed read ends the loop at once; by then `absorb` has seen only the earlier pieces, and
    // the callers return an error without finishing the signer or verifier.
    if (!input.read_next(piece)) return false;
    absorb(piece);
    done += piece.size();
  }
  return true;
}

// Replaces `path` as a whole with 0666 less the umask (no existence check, no --force): a
// failure leaves the old file and shows the OS error's text alone.
Result<void, AppError> write_output(const fs::path& path, std::string_view text) {
  auto written = format::write_atomically(path, as_bytes(text));
  if (!written) return Err{AppError(written.error().io_error().message())};
  return {};
}

}  // namespace

// Signs in this order: open the input, load the key and check its costs, read the passphrase and
// unwrap the secret, resolve the suite and fingerprint, check the identity binding, stream the
// file through the signer, then write and report. A failure at any step returns an error before
// any output file is touched.
CommandResult run_sign_command(const SignArgs& args, const RunContext& ctx) {

  // Gives one message for both a failure to open the file and a read failure midway through
  // signing.
  const auto read_failed = [&] {
    return Err{AppError("failed to read " + display_path(args.sign_input))};
  };
  // Opened now, read while signing: the file is never held whole.
  auto opened = InputFile::open(args.sign_input);
  // The open error is attached to that same message as extra detail.
  if (!opened) return Err{read_failure(read_failed().error.message, opened.error())};
  InputFile input = std::move(opened).value();

  auto key = format::load_key_file(args.key);
  if (!key)
    return Err{read_failure("failed to load signing key: " + display_path(args.key), key.error())};
  // The key's KDF costs are checked before the passphrase is read, so a key with out-of-bound
  // costs fails before any prompt or unwrap.
  QUVAR_CHECK(require_bounded_costs(key->kdf, args.key));

  QUVAR_TRY(SecretString passphrase, read_passphrase("Signing key passphrase", args.passphrase_file,
                                                     std::nullopt, !ctx.quiet));
  auto unwrapped = crypto::unwrap_secret(passphrase.bytes(), key->sig_secret_encrypted, key->kdf);
  // Wiped right after use and before the result is checked, so the passphrase is cleared on the
  // failure path too.
  passphrase.wipe();
  // The unwrap error itself is not shown; a wrong passphrase and a damaged key file give the same
  // message.
  if (!unwrapped) return Err{AppError("bad passphrase or corrupted key file")};
  const SecretBytes sig_secret = std::move(unwrapped).value();

  // The key's own suite signs; the global --suite and the configured default play no part.
  const auto suite = crypto::suite_from_number(key->suite_id);
  // An unknown suite number is shown as four hex digits; for example, id 5 appears as 0x0005.
  if (!suite) return Err{AppError(fmt::format("unsupported suite id: 0x{:04x}", key->suite_id))};

  const auto fingerprint = Fingerprint::parse(key->fingerprint);
  if (!fingerprint) {
    // A fingerprint that is not hex gets a fixed message; any other parse error uses the text from
    // describe().
    if (fingerprint.error() == FingerprintParseError::kNotHex)
      return Err{AppError("invalid fingerprint in key file")};
    return Err{AppError(std::string(describe(fingerprint.error())))};
  }
  // Checked only after the fingerprint parses, and before the signer exists.
  QUVAR_CHECK(require_identity_binding(*key, args.key));

  auto signer = ctx.provider->sig_sign_stream(*suite, sig_secret);
  if (!signer) return Err{AppError::context("signing failed", signer.error().message())};
  // The file goes to the signer in pieces of kStreamChunkLen bytes; a read failure returns the
  // same message as a failure to open.
  if (!feed(input, format::kStreamChunkLen, [&](ByteView piece) { (*signer)->update(piece); }))
    return read_failed();
  auto signature = (*signer)->finish();
  if (!signature) return Err{AppError::context("signing failed", signature.error().message())};
  // The record pairs the signature with the signer fingerprint, the key's suite and the optional
  // context from the command line.
  const format::SignatureFile record =
      format::signature_file_for(*signature, *fingerprint, *suite, args.context);
  const std::string json_text = format::signature_file_to_json(record);

  fs::path out = default_signature_output(args.out, args.sign_input);
  // With --armor the extension becomes qsig.asc, whether the path came from --out or from the
  // default.
  if (args.armor) out = format::path_with_extension(out, "qsig.asc");
  // Replacing the signed file or the key would destroy the only copy.
  QUVAR_CHECK(
      refuse_output_over_inputs(out, {args.sign_input, args.passphrase_file}, {args.key}));
  // Armoring wraps the same JSON text, so both forms carry one record.
  if (args.armor) {
    QUVAR_CHECK(write_output(
        out, format::armor_encode(as_bytes(json_text), format::ArmorKind::Signature)));
  } else {
    QUVAR_CHECK(write_output(out, json_text));
  }

  if (!ctx.quiet) QUVAR_CHECK(print_line(green("Signature written to " + display_path(out))));
  // JSON is printed whenever either JSON flag is set, even with --quiet; the table appears only
  // when JSON is off and --quiet is not set.
  if (args.json || ctx.json) {
    QUVAR_CHECK(print_signature_json(record));
  } else if (!ctx.quiet) {
    print_table({{"Signer", key->subject},
                 {"Suite", std::string(crypto::suite_display_name(*suite))},
                 {"Algorithm", std::string(crypto::suite_signature_algorithm(*suite))},
                 {"Fingerprint", record.signer_fingerprint},
                 {"Created", record.created_at}});
  }
  return 0;
}

// Verifies in this order: open the input, read the signature and dearmor it if needed, load the
// public key from --pub-key or else --cert, stream the file through the verifier, check identity
// bindings, then report. Returns 0 for a valid signature and 7 for an invalid one; failures are
// returned as errors, not as a verdict.
CommandResult run_verify_command(const VerifyArgs& args, const RunContext& ctx) {

  const auto read_failed = [&] {
    return Err{AppError("failed to read " + display_path(args.verify_input))};
  };
  auto opened = InputFile::open(args.verify_input);
  if (!opened) return Err{read_failure(read_failed().error.message, opened.error())};
  InputFile input = std::move(opened).value();

  auto sig_text = format::read_text_file(args.signature);
  if (!sig_text)
    return Err{read_failure("failed to read signature " + display_path(args.signature),
                            sig_text.error())};
  std::string text = std::move(sig_text).value();
  // Armor is recognised after any leading white space (in the Unicode sense).
  if (trim_unicode_space_start(text).starts_with("-----BEGIN")) {
    // Any of the five labels is accepted.
    auto dearmored = format::armor_decode(text);
    if (!dearmored) {
      return Err{AppError::context("failed to dearmor signature", dearmored.error().message())};
    }
    // The dearmored bytes replace the text and are checked as UTF-8 again, since decoding can
    // yield arbitrary bytes.
    text.assign(as_text(dearmored->bytes));
    if (!utf8_valid(text)) return Err{AppError("signature file is not valid UTF-8 after dearmor")};
  }
  auto parsed = format::signature_file_from_json(text);
  // The parse error is not detailed.
  if (!parsed) return Err{AppError("failed to parse signature file")};
  const format::SignatureFile& record = *parsed;

  // The public key file wins over a certificate given as well.
  Bytes public_key;
  std::optional<format::CertProblem> cert_problem;
  std::optional<format::QPubFile> pub;
  // --pub-key is tried first, so a --cert given beside it is never loaded.
  if (args.pub_key) {
    auto loaded = format::load_pub_file(*args.pub_key);
    if (!loaded)
      return Err{read_failure("failed to load public key: " + display_path(*args.pub_key),
                              loaded.error())};
    pub = std::move(loaded).value();
    // The file holds the key in base64; if decoding fails, verification stops.
    auto decoded = base64_decode(pub->sig_public_key);
    if (!decoded) return Err{AppError("failed to decode sig public key")};
    public_key = std::move(decoded).value();
  } else if (args.cert) {
    auto cert = format::load_cert_file(*args.cert);
    if (!cert)
      return Err{read_failure("failed to load certificate: " + display_path(*args.cert),
                              cert.error())};
    auto decoded = base64_decode(cert->subject_public_key.sig_public_key);
    if (!decoded) return Err{AppError("failed to decode cert sig public key")};
    public_key = std::move(decoded).value();
    // A key swapped in beside the subject's fingerprint, or a certificate outside its
    // validity window, vouches for nothing: the verdict is INVALID without using the key.
    cert_problem = certificate_binding_problem(*cert, cert_check_now());
  } else {
    // With neither source there is no key to verify against.
    return Err{AppError("provide --pub-key or --cert to verify against")};
  }

  // A signer key that is not the one its fingerprint names is an error, never an INVALID
  // verdict; the provider's own checks of the key come first.
  const bool key_swapped = cert_problem == format::CertProblem::SubjectKeyMismatch;
  bool valid = false;
  // Verification runs only when the certificate has no problem or its only problem is the key
  // mismatch; for any other problem `valid` stays false and the input file is never read.
  if (!cert_problem || key_swapped) {
    auto verifier = format::verify_detached_stream(record, public_key, *ctx.provider);
    if (!verifier) return Err{AppError::context("verification error", verifier.error().message())};
    if (!feed(input, format::kStreamChunkLen, [&](ByteView piece) { (*verifier)->update(piece); }))
      return read_failed();
    auto verified = (*verifier)->finish();
    if (!verified) return Err{AppError::context("verification error", verified.error().message())};
    valid = *verified;
  }
  // The public key file's binding is checked after verification, so a broken binding is an error
  // even when the signature checked out.
  if (pub) QUVAR_CHECK(require_identity_binding(*pub, *args.pub_key));
  // Reached only after verification, so a provider error on the swapped key is reported before
  // this mismatch message.
  if (key_swapped) {
    return Err{AppError(format::identity_fingerprint_mismatch(display_path(*args.cert)))};
  }

  if (args.json || ctx.json) {
    // The context field is null when the signature has none.
    Json report = {{"valid", valid},
                   {"signer_fingerprint", record.signer_fingerprint},
                   {"suite_id", record.suite_id},
                   {"suite_name", record.suite_name},
                   {"algorithm", record.algorithm},
                   {"created_at", record.created_at},
                   {"context", record.context ? Json(*record.context) : Json(nullptr)}};
    // A reason is added only when cert_problem_reason returns one for the problem.
    if (auto reason = cert_problem_reason(cert_problem)) report["reason"] = *reason;
    QUVAR_CHECK(print_json(report));
  } else {
    print_table({{"Valid", valid ? "YES" : "NO"},
                 {"Algorithm", record.algorithm},
                 {"Signer FP", record.signer_fingerprint},
                 {"Created", record.created_at}});
    if (valid) {
      QUVAR_CHECK(print_line(green("Signature is VALID.")));
    } else {
      // The certificate's problem is explained before the INVALID line; both lines go to standard
      // error.
      if (cert_problem) eprint_line(red(cert_invalid_sentence(*cert_problem)));
      eprint_line(red("Signature is INVALID."));
    }
  }
  // Both the JSON path and the table path end here: 0 for a valid signature, 7 otherwise.
  return valid ? 0 : 7;
}

}  // namespace quvar::cli
