/*
 * Generates the KEM and signature key pairs of a new private key along with its identity
 * fingerprint, and wraps both secret keys under one passphrase. Each function stops at its first
 * failure and puts a caller-facing prefix on the core error's message.
 */
#include "unlock/key_pairs.hpp"

#include <utility>

#include "quvar/common/hex.hpp"

namespace quvar::cli {

Result<NewKeyPairs, AppError> new_key_pairs(provider::CryptoProvider& provider,
                                            crypto::SuiteId suite,
                                            const crypto::KeyIdentity& identity) {
  auto kem = provider.kem_keypair(suite);
  if (!kem) return Err{AppError::context("KEM keygen failed", kem.error().message())};
  auto sig = provider.sig_keypair(suite);
  if (!sig) return Err{AppError::context("sig keygen failed", sig.error().message())};
  // The fingerprint covers the identity, the suite and both public keys, so it can only be
  // computed once both pairs exist.
  std::string fingerprint =
      hex_encode(crypto::identity_fingerprint(identity, suite, kem->public_key, sig->public_key));
  return NewKeyPairs{std::move(kem).value(), std::move(sig).value(), std::move(fingerprint)};
}

Result<WrappedSecrets, AppError> wrap_secret_pair(ByteView passphrase, ByteView kem_secret,
                                                  ByteView sig_secret,
                                                  const crypto::KdfParams& kdf,
                                                  std::string_view kem_context,
                                                  std::string_view sig_context) {
  auto kem = crypto::wrap_secret(passphrase, kem_secret, kdf);
  if (!kem) return Err{AppError::context(kem_context, kem.error().message())};
  // If the signature wrap fails, the KEM wrap already made is dropped; nothing partial is
  // returned.
  auto sig = crypto::wrap_secret(passphrase, sig_secret, kdf);
  if (!sig) return Err{AppError::context(sig_context, sig.error().message())};
  return WrappedSecrets{std::move(kem).value(), std::move(sig).value()};
}

}  // namespace quvar::cli
