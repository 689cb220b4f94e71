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

// A signature over a message that arrives in pieces, for messages too large to hold.
class MessageSigner {
 public:
  virtual ~MessageSigner() = default;
  virtual void update(ByteView piece) = 0;
  // The signature over everything passed to update; the signer is spent afterwards.
  virtual Result<Bytes, CryptoError> finish() = 0;
};

// A verdict over a message that arrives in pieces.
class MessageVerifier {
 public:
  virtual ~MessageVerifier() = default;
  virtual void update(ByteView piece) = 0;
  // The verdict over everything passed to update; the verifier is spent afterwards.
  virtual Result<bool, CryptoError> finish() = 0;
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

  // Incremental forms of sig_sign and sig_verify with the same results. The defaults collect
  // the whole message and call the two above at the end, so their errors come from finish;
  // a provider that signs from a message digest checks keys and lengths here, up front.
  virtual Result<std::unique_ptr<MessageSigner>, CryptoError> sig_sign_stream(
      SuiteId suite, ByteView secret_key) const;
  virtual Result<std::unique_ptr<MessageVerifier>, CryptoError> sig_verify_stream(
      SuiteId suite, ByteView public_key, ByteView signature) const;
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
  // Absorb the message into Dilithium's message representative as it arrives.
  Result<std::unique_ptr<MessageSigner>, CryptoError> sig_sign_stream(
      SuiteId suite, ByteView secret_key) const override;
  Result<std::unique_ptr<MessageVerifier>, CryptoError> sig_verify_stream(
      SuiteId suite, ByteView public_key, ByteView signature) const override;
};

// Probes "Kyber768" and "Dilithium3"; ProviderUnavailable when either is missing.
Result<std::unique_ptr<CryptoProvider>, CryptoError> select_provider();

}  // namespace quvar::provider
