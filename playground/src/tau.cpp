/*
 * Unlocks a request's τ datum in stages: the JSON text becomes a record, its wrapped secret is
 * unwrapped under the passphrase, that secret's JSON gives a base64 seed, and the 32 decoded bytes
 * land in a secret array, with each stage's copy wiped once used.
 */
#include "tau.hpp"

#include <algorithm>

#include "quvar/common/base64.hpp"
#include "quvar/crypto/wrap.hpp"

namespace quvar::playground {

// Strips ASCII whitespace at both ends, so " ab\n" gives "ab", while empty or all-space input
// gives an empty view.
std::string_view trim_space(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

Result<UnlockedTauDatum, std::string> unlock_request_tau(const std::optional<std::string>& tau_json,
                                                         ByteView passphrase,
                                                         std::string_view missing) {
  // Blank text counts as absent, so both give the caller's own message.
  if (!tau_json || trim_space(*tau_json).empty()) return Err{std::string(missing)};
  QUVAR_TRY(format::QTauFile record,
            with_context(format::tau_file_from_json(*tau_json), "Invalid τ datum JSON"));
  // Suite, section count, label, dates and policy id are not examined: the route takes the
  // seed as it is.
  auto secret = crypto::unwrap_secret(passphrase, record.tau_encrypted, record.kdf);
  if (!secret) return Err{std::string("τ datum passphrase incorrect or datum corrupted")};
  auto parsed = format::tau_secret_from_json(as_text(secret->view()));
  // Wiped right after parsing, whether or not the parse succeeded.
  secret->wipe();
  if (!parsed) return Err{std::string("τ datum decryption failed")};
  auto seed = base64_decode(parsed->decoding_seed);
  wipe_container(parsed->decoding_seed);
  // Any length but 32 is refused, and a wrongly sized seed is still wiped first.
  if (!seed || seed->size() != 32) {
    if (seed) wipe_container(*seed);
    return Err{std::string("τ datum has invalid decoding seed")};
  }
  UnlockedTauDatum out;
  std::copy(seed->begin(), seed->end(), out.decoding_seed.array().begin());
  wipe_container(*seed);
  out.record = std::move(record);
  return out;
}

}  // namespace quvar::playground
