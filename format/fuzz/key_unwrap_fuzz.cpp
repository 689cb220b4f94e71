// Private key and tau datum texts through unwrapping with the passphrase of the seeds: the
// reader, the cost ceilings, Argon2id and the blob decoding must not crash, and costs above
// the ceilings must be refused before any derivation. Costs within the ceilings but beyond a
// small budget are not derived here, only so that one input cannot stall the fuzzer; the
// seeds use tiny costs.
#include <cstdlib>
#include <string_view>

#include "fuzz_fixtures.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"

using namespace quvar;

namespace {

bool within_budget(const crypto::KdfParams& kdf) {
  return kdf.memory_cost <= 1024 && kdf.time_cost <= 2 && kdf.parallelism <= 8;
}

void unwrap(const crypto::KdfParams& kdf, const crypto::EncryptedBlob& blob) {
  const bool bounded = !crypto::kdf_costs_problem(kdf).has_value();
  if (bounded && !within_budget(kdf)) return;
  auto secret = crypto::unwrap_secret(as_bytes(fuzzing::kPassphrase), blob, kdf);
  // Out of bounds is always refused as such, whatever the blob.
  if (!bounded && (secret.ok() || secret.error().kind() != crypto::CryptoError::Kind::Crypto)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = format::key_file_from_json(text); key.ok()) {
    unwrap(key->kdf, key->kem_secret_encrypted);
    unwrap(key->kdf, key->sig_secret_encrypted);
    (void)format::identity_fingerprint_matches(*key);
  }
  if (auto tau = format::tau_file_from_json(text); tau.ok()) {
    unwrap(tau->kdf, tau->tau_encrypted);
  }
  return 0;
}
