/*
 * Creates and opens τ datum files for the MTE-PQ5 suite. make_tau_datum draws a random 32-byte
 * decoding seed and writes it, with the policy id, as JSON. It then wraps that JSON under a
 * passphrase with Argon2id. unlock_tau_datum loads the file and checks its suite, expiry and KDF
 * costs before asking for the passphrase. It then unwraps and parses the JSON and returns the seed
 * with the section count and key fingerprint. Expiry and every failure after the passphrase step
 * give the same "mte reconstruction failed" error.
 */
#include "unlock/tau_unlock.hpp"

#include "unlock/passphrase.hpp"
#include "checks/record_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/timestamp.hpp"
#include "app_result.hpp"

namespace quvar::cli {

namespace {

// The suite id written into new τ files and required when loading them.
constexpr std::uint16_t kMtePq5SuiteId = 0x0200;
constexpr char kReconstructionFailed[] = "mte reconstruction failed";

AppError reconstruction_failed() { return AppError(kReconstructionFailed); }

// A string whose bytes are wiped when it goes out of scope.
struct WipedString {
  std::string text;
  explicit WipedString(std::string s) : text(std::move(s)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  // Declaring the copy deleted also suppresses moves, so the text lives in one object until this
  // destructor wipes it.
  ~WipedString() { wipe_container(text); }
};

// The passphrase from the variable, when named and set; whatever goes wrong there, one more
// try directly on the terminal.
Result<SecretString, AppError> tau_passphrase(const std::optional<std::string>& passphrase_env,
                                              bool ask) {
  auto first = read_passphrase("\u03c4 passphrase", std::nullopt, passphrase_env, ask);
  if (first) return std::move(first).value();
  // This fallback reads /dev/tty even when a variable was named or ask was false, and the first
  // attempt's error detail is discarded.
  auto second = read_hidden_line("\u03c4 passphrase: ");
  if (second) return std::move(second).value();
  return Err{AppError("failed to read passphrase from terminal")};
}

}  // namespace

bool tau_expired(std::string_view now, std::string_view expires_at) {
  // With timestamps of the same fixed width this is chronological order; a now equal to expires_at
  // does not yet count as expired.
  return now > expires_at;  // lexicographic over bytes: the common prefix, then the length
}

Result<UnlockedTau, TauUnlockError> unlock_tau_datum(
    const std::filesystem::path& path, const std::optional<std::string>& passphrase_env,
    bool ask) {
  auto loaded = format::load_tau_file(path);
  if (!loaded) {
    return Err{AppError(fmt::format("failed to load τ datum: {}", format::display_path(path)))};
  }
  const format::QTauFile& tau = *loaded;
  if (tau.suite_id != kMtePq5SuiteId) {
    return Err{AppError(fmt::format("τ datum has wrong suite id: 0x{:04x}", tau.suite_id))};
  }
  // Expiry is checked before the passphrase is asked for and gives the same error as a wrong
  // passphrase.
  if (tau.expires_at && tau_expired(format::utc_timestamp_now(), *tau.expires_at)) {
    return Err{reconstruction_failed()};
  }
  // Costs are bounded before any key derivation. This is the only failure with its own kind, which
  // lets tau_unlock_refusal show its message.
  if (auto bounded = require_bounded_costs(tau.kdf, path); !bounded) {
    return Err{
        TauUnlockError(std::move(bounded).error(), TauUnlockError::Kind::CostsOutOfBounds)};
  }

  QUVAR_TRY(const SecretString passphrase, tau_passphrase(passphrase_env, ask));

  // A wrong passphrase and a damaged ciphertext both fail here, with the same error.
  auto unwrapped = crypto::unwrap_secret(passphrase.bytes(), tau.tau_encrypted, tau.kdf);
  if (!unwrapped) return Err{reconstruction_failed()};
  const SecretBytes secret_text = std::move(unwrapped).value();

  const std::string_view secret_json(reinterpret_cast<const char*>(secret_text.data()),
                                     secret_text.size());
  auto parsed = format::tau_secret_from_json(secret_json);
  if (!parsed) return Err{reconstruction_failed()};
  // The seed's base64 text moves into a WipedString, so it is cleared on every return below.
  const WipedString seed_text(std::move(parsed->decoding_seed));

  auto seed_bytes = base64_decode(seed_text.text);
  if (!seed_bytes) return Err{reconstruction_failed()};
  const SecretBytes seed = SecretBytes::take(*seed_bytes);
  // Exactly 32 bytes are required, the count copied into decoding_seed below.
  if (seed.size() != 32) return Err{reconstruction_failed()};

  const auto fingerprint = Fingerprint::parse(tau.key_fingerprint);
  if (!fingerprint) return Err{reconstruction_failed()};

  UnlockedTau out;
  std::copy(seed.data(), seed.data() + 32, out.decoding_seed.data());
  out.section_count = tau.section_count;
  out.key_fingerprint = *fingerprint;
  return out;
}

AppError tau_unlock_refusal(const std::filesystem::path& path, const TauUnlockError& error) {
  // Only cost refusals keep their detailed message; every other failure, including reconstruction
  // failures, becomes the generic load message naming the path.
  if (error.kind == TauUnlockError::Kind::CostsOutOfBounds) return AppError(error.message);
  return AppError(fmt::format("failed to load τ datum: {}", format::display_path(path)));
}

Result<format::QTauFile, AppError> make_tau_datum(std::string key_fingerprint,
                                                  std::uint8_t section_count,
                                                  std::string policy_label,
                                                  std::uint8_t policy_id,
                                                  const crypto::KdfParams& costs,
                                                  std::string_view passphrase) {
  SecretArray<32> seed;
  QUVAR_CHECK(as_app_error(os_random(std::span(seed.array()))));
  format::TauSecret secret;
  secret.decoding_seed = base64_encode(seed.view());
  secret.policy_id = policy_id;
  // The JSON writer takes any string; a failure cannot arise from this record.
  const WipedString secret_json(format::tau_secret_to_json(secret));
  // The base64 seed held in secret is wiped once the JSON is built; the JSON copy is wiped by
  // WipedString when the function returns.
  wipe_container(secret.decoding_seed);

  // The costs as they stand (checked by the wrapping), a fresh salt, version 19.
  crypto::KdfParams kdf;
  kdf.algorithm = "argon2id";
  kdf.memory_cost = costs.memory_cost;
  kdf.time_cost = costs.time_cost;
  kdf.parallelism = costs.parallelism;
  // Only the three cost fields are taken from costs; any algorithm, salt or version they carry is
  // ignored.
  kdf.version = 19;
  std::array<std::uint8_t, 16> salt{};
  QUVAR_CHECK(as_app_error(os_random(salt)));
  kdf.salt = base64_encode(salt);

  auto wrapped = crypto::wrap_secret(as_bytes(passphrase), as_bytes(secret_json.text), kdf);
  if (!wrapped) {
    return Err{AppError::context("failed to encrypt τ secret", wrapped.error().message())};
  }

  format::QTauFile tau;
  tau.suite_id = kMtePq5SuiteId;
  tau.suite_name = "MTE-PQ5";
  tau.key_fingerprint = std::move(key_fingerprint);
  tau.section_count = section_count;
  tau.policy_label = std::move(policy_label);
  tau.created_at = format::utc_timestamp_now();
  tau.kdf = std::move(kdf);
  tau.tau_encrypted = std::move(wrapped).value();
  return tau;
}

// Derives the temporary path from the target through path_with_extension with "qtau.tmp", so each
// target has one fixed temporary name.
std::filesystem::path tau_temp_path(const std::filesystem::path& target) {
  return format::path_with_extension(target, "qtau.tmp");
}

}  // namespace quvar::cli
