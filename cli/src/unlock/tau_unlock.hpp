#pragma once
// τ datum files on the command line: unlocking one for sealing or opening an MTE-PQ5
// container, and building a new one (tau generate, and key generation for MTE-PQ5 bundles).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/mte_envelope.hpp"
#include "quvar/format/tau_file.hpp"

namespace quvar::cli {

// What an unlocked τ datum hands on. Move-only; the seed is wiped when released.
struct UnlockedTau {
  SecretArray<32> decoding_seed;
  std::uint8_t section_count = 0;          // as stored, not checked here
  Fingerprint key_fingerprint{};           // the bound key's fingerprint, decoded

  // Views borrowed from this record, for SealRequest::decoding_seed and OpenRequest::tau.
  format::View32 seed() const { return format::View32(decoding_seed.array()); }
  format::View32 fingerprint() const { return key_fingerprint.view(); }
  format::TauKey tau_key() const { return format::TauKey{seed(), fingerprint()}; }
};

// Why a τ datum was not unlocked. Costs above the ceilings are a fault the file itself shows and
// callers keep their message; every other failure callers replace with their own refusal.
struct TauUnlockError {
  enum class Kind : std::uint8_t { Refused, CostsOutOfBounds };

  explicit TauUnlockError(AppError error, Kind k = Kind::Refused)
      : kind(k), message(std::move(error.message)) {}

  Kind kind;
  std::string message;
};

// Loads and unlocks the τ datum at `path`. The passphrase comes from `passphrase_env` (when
// given and set), else from the terminal ("τ passphrase: ", hidden); `ask` is handed to
// read_passphrase. Errors, first one wins:
//   "failed to load τ datum: {path}"            file unreadable, not JSON, not type "qtau"
//   "τ datum has wrong suite id: 0x{:04x}"      suite other than MTE-PQ5
//   "failed to read passphrase from terminal"   no passphrase at all
//   "mte reconstruction failed"                 expired, wrong passphrase, bad secret or
//                                               fingerprint (indistinguishable on purpose)
//   "{path}: Argon2id costs out of bounds: ..."  costs above the ceilings, before any prompt
//                                               (kind CostsOutOfBounds)
// Callers wrap a failure in their own message (tau_unlock_refusal).
Result<UnlockedTau, TauUnlockError> unlock_tau_datum(
    const std::filesystem::path& path, const std::optional<std::string>& passphrase_env,
    bool ask);
// The callers' refusal: "failed to load τ datum: {path}", except that costs out of bounds keep
// their own message, which says what is wrong with the file.
AppError tau_unlock_refusal(const std::filesystem::path& path, const TauUnlockError& error);

// The expiry test: `now` after `expires_at`, comparing the texts byte by byte.
bool tau_expired(std::string_view now, std::string_view expires_at);

// A new MTE-PQ5 τ datum record bound to `key_fingerprint` (copied as it stands): a fresh
// 32-byte decoding seed, `policy_id` in the secret, and the secret wrapped under `passphrase`
// with `costs`' Argon2id memory, time and parallelism, a fresh 16-byte salt and version 19.
// created_at is now; no expiry. Errors: "failed to serialize tau secret",
// "failed to encrypt τ secret: {}" (the wrapping error), or the random source's error.
Result<format::QTauFile, AppError> make_tau_datum(std::string key_fingerprint,
                                                  std::uint8_t section_count,
                                                  std::string policy_label,
                                                  std::uint8_t policy_id,
                                                  const crypto::KdfParams& costs,
                                                  std::string_view passphrase);

// Where a τ datum is written before its final rename: the extension replaced by "qtau.tmp"
// (appended when there is none): team.qtau and team both give team.qtau.tmp.
std::filesystem::path tau_temp_path(const std::filesystem::path& target);

}  // namespace quvar::cli
