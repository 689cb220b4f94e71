#pragma once
// Making and wrapping the two key pairs of a private key file (keygen, keys rotate,
// keys change-passphrase).
#include <string>
#include <string_view>

#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::cli {

struct NewKeyPairs {
  provider::KemKeypair kem;
  provider::SigKeypair sig;
  std::string fingerprint;  // the identity fingerprint, 64 lower-case hex digits
};

// The KEM pair, then the signature pair of `suite`, bound to `identity`.
// Failures: "KEM keygen failed: {}", "sig keygen failed: {}".
Result<NewKeyPairs, AppError> new_key_pairs(provider::CryptoProvider& provider,
                                            crypto::SuiteId suite,
                                            const crypto::KeyIdentity& identity);

struct WrappedSecrets {
  crypto::EncryptedBlob kem;
  crypto::EncryptedBlob sig;
};

// Both secrets under one passphrase and one set of parameters (each wrap draws its own
// nonce). Failures: "{kem_context}: {}" or "{sig_context}: {}" with the core error's message.
Result<WrappedSecrets, AppError> wrap_secret_pair(ByteView passphrase, ByteView kem_secret,
                                                  ByteView sig_secret,
                                                  const crypto::KdfParams& kdf,
                                                  std::string_view kem_context,
                                                  std::string_view sig_context);

}  // namespace quvar::cli
