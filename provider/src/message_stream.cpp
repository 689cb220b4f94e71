// The collecting defaults of the incremental signature interface.
#include <memory>
#include <utility>

#include "quvar/provider/provider.hpp"

namespace quvar::provider {
namespace {

// Buffers every piece in message_ and signs the whole message once in finish through the
// provider's one-shot sig_sign. Any provider that signs only whole messages therefore gets a
// streaming interface.
class CollectingSigner final : public MessageSigner {
 public:
  CollectingSigner(const CryptoProvider& provider, SuiteId suite, ByteView secret_key)
      : provider_(provider), suite_(suite), secret_key_(secret_key) {}
  // Pieces are appended in call order, so the signed message is their concatenation.
  void update(ByteView piece) override { message_.insert(message_.end(), piece.begin(), piece.end()); }
  Result<Bytes, CryptoError> finish() override {
    auto signature = provider_.sig_sign(suite_, secret_key_, message_);
    // The key is wiped whether or not sig_sign succeeded.
    secret_key_.wipe();
    return signature;
  }

 private:
  // Holds a reference, so the provider must outlive the signer.
  const CryptoProvider& provider_;
  SuiteId suite_;
  SecretBytes secret_key_;
  Bytes message_;
};

// Collects the message the same way and keeps its own copies of the key and signature until finish
// hands everything to sig_verify.
class CollectingVerifier final : public MessageVerifier {
 public:
  CollectingVerifier(const CryptoProvider& provider, SuiteId suite, ByteView public_key,
                     ByteView signature)
      : provider_(provider),
        suite_(suite),
        public_key_(public_key.begin(), public_key.end()),
        signature_(signature.begin(), signature.end()) {}
  void update(ByteView piece) override { message_.insert(message_.end(), piece.begin(), piece.end()); }
  Result<bool, CryptoError> finish() override {
    return provider_.sig_verify(suite_, public_key_, message_, signature_);
  }

 private:
  const CryptoProvider& provider_;
  SuiteId suite_;
  Bytes public_key_;
  Bytes signature_;
  Bytes message_;
};

}  // namespace

// Never returns an error itself; the key length is first checked by sig_sign when finish runs.
Result<std::unique_ptr<MessageSigner>, CryptoError> CryptoProvider::sig_sign_stream(
    SuiteId suite, ByteView secret_key) const {
  return std::unique_ptr<MessageSigner>(std::make_unique<CollectingSigner>(*this, suite, secret_key));
}

Result<std::unique_ptr<MessageVerifier>, CryptoError> CryptoProvider::sig_verify_stream(
    SuiteId suite, ByteView public_key, ByteView signature) const {
  return std::unique_ptr<MessageVerifier>(
      std::make_unique<CollectingVerifier>(*this, suite, public_key, signature));
}

}  // namespace quvar::provider
