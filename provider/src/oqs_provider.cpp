/*
 * Implements OqsProvider on top of the pq algorithm layer. Each one-shot operation opens a fresh
 * algorithm object for the suite and checks input lengths against that object's sizes. It then
 * calls the object through raw pointers and turns any non-success status into a CryptoError. The
 * streaming signer and verifier replace the collecting defaults: they feed the message pieces into
 * an OpenSSL SHAKE-256 context to form mu, then call sign_mu or verify_mu once in finish. probe
 * opens Kyber768 and Dilithium3, and both is_available and select_provider depend on it.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "oqs_status.hpp"
#include "quvar/pq/dilithium.hpp"
#include "quvar/pq/oqs.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::provider {
namespace {

struct KemFree {
  void operator()(pq::Kem* k) const { pq::kem_free(k); }
};
struct SigFree {
  void operator()(pq::Sig* s) const { pq::sig_free(s); }
};
// Each operation owns its algorithm object; it is freed on every path out.
using KemPtr = std::unique_ptr<pq::Kem, KemFree>;
using SigPtr = std::unique_ptr<pq::Sig, SigFree>;

// Returned whenever the pq layer yields no object for the suite's algorithm.
CryptoError disabled() {
  return CryptoError::provider_unavailable("OQS Error: Algorithm has been disabled");
}

Result<KemPtr, CryptoError> open_kem(SuiteId suite) {
  KemPtr kem(pq::kem_new(crypto::suite_kem_algorithm(suite)));
  if (!kem) return Err{disabled()};
  return kem;
}

Result<SigPtr, CryptoError> open_sig(SuiteId suite) {
  SigPtr sig(pq::sig_new(crypto::suite_sig_algorithm(suite)));
  if (!sig) return Err{disabled()};
  return sig;
}

// The layer takes raw pointers; an empty input still gets a valid address.
const std::uint8_t* ptr(ByteView v) {
  static const std::uint8_t kNothing = 0;
  return v.empty() ? &kNothing : v.data();
}

// SHAKE-256 through OpenSSL: its assembly Keccak absorbs long messages faster than ours.
class Shake256Absorber {
 public:
  // Aborts the process if OpenSSL cannot create the context or set it up for SHAKE-256.
  Shake256Absorber() : ctx_(EVP_MD_CTX_new()) {
    // Without SHAKE-256 the library is broken; there is no digest to fall back on.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_shake256(), nullptr) != 1) std::abort();
  }
  void absorb(ByteView piece) {
    // Empty pieces are skipped without calling OpenSSL; a failed update aborts.
    if (!piece.empty() && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1)
      std::abort();
  }
  void squeeze(std::uint8_t* out, std::size_t n) {
    // EVP_DigestFinalXOF finalizes the context; each signer and verifier squeezes only once, in
    // finish.
    if (EVP_DigestFinalXOF(ctx_.get(), out, n) != 1) std::abort();
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Dilithium signs mu = SHAKE-256(tr || M); only mu needs the message.
class DilithiumSigner final : public MessageSigner {
 public:
  DilithiumSigner(SigPtr sig, ByteView secret_key)
      : sig_(std::move(sig)), secret_key_(secret_key) {
    // tr is taken from the secret key and absorbed before any update, so mu = SHAKE-256(tr ||
    // pieces in order). The fixed offset relies on the length check in sig_sign_stream.
    hash_.absorb(secret_key_.view().subspan(pq::kDilithiumSecretTrOffset, pq::kDilithiumTrBytes));
  }
  void update(ByteView piece) override { hash_.absorb(piece); }
  Result<Bytes, CryptoError> finish() override {
    SecretArray<pq::kDilithiumMuBytes> mu;
    hash_.squeeze(mu.data(), mu.size());
    Bytes signature(sig_->length_signature);
    std::size_t len = 0;
    // sign_mu receives only pointers; the key length was checked before this object was built.
    const int rc = sig_->sign_mu(signature.data(), &len, mu.data(), secret_key_.data());
    secret_key_.wipe();
    if (rc != pq::kSuccess) return Err{oqs_status_error(rc)};
    // The length is clamped to the buffer, so the signature can shrink but never grow; for example
    // len 3000 in a 3293-byte buffer leaves 3000 bytes.
    signature.resize(std::min(len, signature.size()));
    return signature;
  }

 private:
  SigPtr sig_;
  SecretBytes secret_key_;
  Shake256Absorber hash_;
};

class DilithiumVerifier final : public MessageVerifier {
 public:
  DilithiumVerifier(SigPtr sig, ByteView public_key, ByteView signature)
      : sig_(std::move(sig)),
        public_key_(public_key.begin(), public_key.end()),
        signature_(signature.begin(), signature.end()) {
    // The verifier derives tr itself as the first kDilithiumTrBytes bytes of SHAKE-256 of the
    // public key, then absorbs tr ahead of the message.
    std::uint8_t tr[pq::kDilithiumTrBytes];
    Shake256Absorber pk_hash;
    pk_hash.absorb(public_key_);
    pk_hash.squeeze(tr, sizeof tr);
    hash_.absorb(ByteView(tr, sizeof tr));
  }
  void update(ByteView piece) override { hash_.absorb(piece); }
  Result<bool, CryptoError> finish() override {
    std::uint8_t mu[pq::kDilithiumMuBytes];
    hash_.squeeze(mu, sizeof mu);
    // Any non-zero status is a signature that does not verify, never an error.
    return sig_->verify_mu(mu, ptr(signature_), signature_.size(), public_key_.data()) ==
           pq::kSuccess;
  }

 private:
  SigPtr sig_;
  Bytes public_key_;
  Bytes signature_;
  Shake256Absorber hash_;
};

bool probe() {
  // The objects are only opened and freed again; a null from either constructor makes the provider
  // unavailable.
  if (KemPtr kem{pq::kem_new("Kyber768")}; !kem) return false;
  if (SigPtr sig{pq::sig_new("Dilithium3")}; !sig) return false;
  return true;
}

}  // namespace

CryptoError oqs_status_error(int status) {
  // kError maps to a generic message; any other non-success status is reported as a failed OpenSSL
  // call.
  if (status == pq::kError) return CryptoError::crypto("OQS Error!");
  return CryptoError::crypto("OQS error: OpenSSL call failed");
}

bool OqsProvider::is_available() const {
  return probe();
}

Result<KemKeypair, CryptoError> OqsProvider::kem_keypair(SuiteId suite) const {
  QUVAR_TRY(KemPtr kem, open_kem(suite));
  // Buffers are sized from the algorithm's lengths before keypair writes into them through raw
  // pointers.
  KemKeypair kp{Bytes(kem->length_public_key), SecretBytes(kem->length_secret_key)};
  if (int rc = kem->keypair(kp.public_key.data(), kp.secret_key.data()); rc != pq::kSuccess)
    return Err{oqs_status_error(rc)};
  return kp;
}

Result<Encapsulated, CryptoError> OqsProvider::kem_encapsulate(SuiteId suite,
                                                               ByteView public_key) const {
  QUVAR_TRY(KemPtr kem, open_kem(suite));
  // The layer receives only a pointer, so the input must be exactly the length the algorithm
  // reads.
  if (public_key.size() != kem->length_public_key)
    return Err{CryptoError::crypto("invalid KEM public key length")};
  Encapsulated out{SecretBytes(kem->length_shared_secret), Bytes(kem->length_ciphertext)};
  if (int rc = kem->encaps(out.ciphertext.data(), out.shared_secret.data(), public_key.data());
      rc != pq::kSuccess)
    return Err{oqs_status_error(rc)};
  return out;
}

Result<SecretBytes, CryptoError> OqsProvider::kem_decapsulate(SuiteId suite, ByteView secret_key,
                                                              ByteView ciphertext) const {
  QUVAR_TRY(KemPtr kem, open_kem(suite));
  if (secret_key.size() != kem->length_secret_key)
    return Err{CryptoError::crypto("invalid KEM secret key length")};
  if (ciphertext.size() != kem->length_ciphertext)
    return Err{CryptoError::crypto("invalid KEM ciphertext length")};
  SecretBytes shared(kem->length_shared_secret);
  // A ciphertext of the right length is handed to decaps unchanged; only a non-success status
  // becomes an error.
  if (int rc = kem->decaps(shared.data(), ciphertext.data(), secret_key.data()); rc != pq::kSuccess)
    return Err{oqs_status_error(rc)};
  return shared;
}

Result<SigKeypair, CryptoError> OqsProvider::sig_keypair(SuiteId suite) const {
  QUVAR_TRY(SigPtr sig, open_sig(suite));
  SigKeypair kp{Bytes(sig->length_public_key), SecretBytes(sig->length_secret_key)};
  if (int rc = sig->keypair(kp.public_key.data(), kp.secret_key.data()); rc != pq::kSuccess)
    return Err{oqs_status_error(rc)};
  return kp;
}

Result<Bytes, CryptoError> OqsProvider::sig_sign(SuiteId suite, ByteView secret_key,
                                                 ByteView message) const {
  QUVAR_TRY(SigPtr sig, open_sig(suite));
  if (secret_key.size() != sig->length_secret_key)
    return Err{CryptoError::crypto("invalid signature secret key length")};
  Bytes signature(sig->length_signature);
  std::size_t len = 0;
  // ptr gives an empty message a valid address; the signed length is still message.size(), here
  // zero.
  if (int rc = sig->sign(signature.data(), &len, ptr(message), message.size(), secret_key.data());
      rc != pq::kSuccess)
    return Err{oqs_status_error(rc)};
  signature.resize(std::min(len, signature.size()));
  return signature;
}

Result<bool, CryptoError> OqsProvider::sig_verify(SuiteId suite, ByteView public_key,
                                                  ByteView message, ByteView signature) const {
  QUVAR_TRY(SigPtr sig, open_sig(suite));
  if (public_key.size() != sig->length_public_key)
    return Err{CryptoError::crypto("invalid signature public key length")};
  // A signature may be shorter than the maximum length but never longer.
  if (signature.size() > sig->length_signature)
    return Err{CryptoError::crypto("invalid signature length")};
  // Any non-zero status is a signature that does not verify, never an error.
  return sig->verify(ptr(message), message.size(), ptr(signature), signature.size(),
                     public_key.data()) == pq::kSuccess;
}

Result<std::unique_ptr<MessageSigner>, CryptoError> OqsProvider::sig_sign_stream(
    SuiteId suite, ByteView secret_key) const {
  // Runs the same length checks as the one-shot calls up front, so DilithiumSigner can read tr at
  // its fixed offset.
  QUVAR_TRY(SigPtr sig, open_sig(suite));
  if (secret_key.size() != sig->length_secret_key)
    return Err{CryptoError::crypto("invalid signature secret key length")};
  return std::unique_ptr<MessageSigner>(
      std::make_unique<DilithiumSigner>(std::move(sig), secret_key));
}

Result<std::unique_ptr<MessageVerifier>, CryptoError> OqsProvider::sig_verify_stream(
    SuiteId suite, ByteView public_key, ByteView signature) const {
  QUVAR_TRY(SigPtr sig, open_sig(suite));
  if (public_key.size() != sig->length_public_key)
    return Err{CryptoError::crypto("invalid signature public key length")};
  if (signature.size() > sig->length_signature)
    return Err{CryptoError::crypto("invalid signature length")};
  return std::unique_ptr<MessageVerifier>(
      std::make_unique<DilithiumVerifier>(std::move(sig), public_key, signature));
}

// Returns unavailable when probe fails; otherwise returns a new OqsProvider.
Result<std::unique_ptr<CryptoProvider>, CryptoError> select_provider() {
  if (!probe())
    return Err{CryptoError::provider_unavailable(
        "No PQC provider available. Install liboqs or compile with the provider-oqs feature.")};
  return std::unique_ptr<CryptoProvider>(std::make_unique<OqsProvider>());
}

}  // namespace quvar::provider
