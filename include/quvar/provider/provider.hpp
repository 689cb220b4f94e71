#pragma once
// The post-quantum provider: every KEM and signature operation goes through this interface.
#include <memory>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/suite.hpp"

namespace quvar::provider {

using crypto::CryptoError;
using crypto::SuiteId;

struct KemKeypair {
  Bytes public_key;
  SecretBytes secret_key;
};
struct Encapsulated {
  SecretBytes shared_secret;
  Bytes ciphertext;
};
struct SigKeypair {
  Bytes public_key;
  SecretBytes secret_key;
};

class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;
  virtual std::string_view provider_name() const = 0;
  virtual bool is_available() const = 0;
  virtual Result<KemKeypair, CryptoError> kem_keypair(SuiteId suite) const = 0;
  virtual Result<Encapsulated, CryptoError> kem_encapsulate(SuiteId suite,
                                                            ByteView public_key) const = 0;
  virtual Result<SecretBytes, CryptoError> kem_decapsulate(SuiteId suite, ByteView secret_key,
                                                           ByteView ciphertext) const = 0;
  virtual Result<SigKeypair, CryptoError> sig_keypair(SuiteId suite) const = 0;
  virtual Result<Bytes, CryptoError> sig_sign(SuiteId suite, ByteView secret_key,
                                              ByteView message) const = 0;
  virtual Result<bool, CryptoError> sig_verify(SuiteId suite, ByteView public_key,
                                               ByteView message, ByteView signature) const = 0;
};

// The one implementation, over the project's post-quantum layer (pq/). Name: "liboqs".
class OqsProvider final : public CryptoProvider {
 public:
  std::string_view provider_name() const override { return "liboqs"; }
  bool is_available() const override;
  Result<KemKeypair, CryptoError> kem_keypair(SuiteId suite) const override;
  Result<Encapsulated, CryptoError> kem_encapsulate(SuiteId suite,
                                                    ByteView public_key) const override;
  Result<SecretBytes, CryptoError> kem_decapsulate(SuiteId suite, ByteView secret_key,
                                                   ByteView ciphertext) const override;
  Result<SigKeypair, CryptoError> sig_keypair(SuiteId suite) const override;
  Result<Bytes, CryptoError> sig_sign(SuiteId suite, ByteView secret_key,
                                      ByteView message) const override;
  Result<bool, CryptoError> sig_verify(SuiteId suite, ByteView public_key, ByteView message,
                                       ByteView signature) const override;
};

// Probes "Kyber768" and "Dilithium3"; ProviderUnavailable when either is missing.
Result<std::unique_ptr<CryptoProvider>, CryptoError> select_provider();

}  // namespace quvar::provider
