#pragma once
// HKDF-SHA-256, the container key triple, and AES-256-GCM.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::crypto {

using AeadKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kAeadTagLen = 16;
// Longest plaintext AES-256-GCM can take under one nonce (2^36 - 32 bytes).
inline constexpr std::uint64_t kAeadMaxPlaintext = (std::uint64_t{1} << 36) - 32;

// RFC 5869; an absent salt is 32 zero bytes. Never fails for L <= 8160.
SecretBytes hkdf_sha256(ByteView ikm, std::optional<ByteView> salt, ByteView info,
                        std::size_t length);

// The three keys of one container; wiped when released.
struct ContainerKeys {
  SecretArray<32> enc_key;
  SecretArray<32> hdr_key;
  SecretArray<32> sigctx_key;
};

// salt: the 145-byte header with its tag field zeroed.
ContainerKeys derive_container_keys(ByteView shared_secret, ByteView salt);

// Ciphertext followed by the 16-byte tag.
Result<Bytes, CryptoError> aead_encrypt(const AeadKey& key, const AeadNonce& nonce,
                                        ByteView plaintext, ByteView aad);
Result<Bytes, CryptoError> aead_decrypt(const AeadKey& key, const AeadNonce& nonce,
                                        ByteView ciphertext_and_tag, ByteView aad);
// Overloads for secret keys held in SecretArray.
Result<Bytes, CryptoError> aead_encrypt(const SecretArray<32>& key, const AeadNonce& nonce,
                                        ByteView plaintext, ByteView aad);
Result<Bytes, CryptoError> aead_decrypt(const SecretArray<32>& key, const AeadNonce& nonce,
                                        ByteView ciphertext_and_tag, ByteView aad);

// AES-256-GCM over a message that arrives in pieces, with the same results as aead_encrypt and
// aead_decrypt over the whole. Input and output of update may be the same buffer.
class AeadStream {
 public:
  AeadStream(AeadStream&&) noexcept;
  AeadStream& operator=(AeadStream&&) noexcept;
  ~AeadStream();

  // Crypto "AES-256-GCM encryption failed" when OpenSSL refuses the key schedule.
  static Result<AeadStream, CryptoError> encryptor(const SecretArray<32>& key,
                                                   const AeadNonce& nonce, ByteView aad);
  // AuthenticationFailed when OpenSSL refuses the key schedule.
  static Result<AeadStream, CryptoError> decryptor(const SecretArray<32>& key,
                                                   const AeadNonce& nonce, ByteView aad);

  // Encrypts or decrypts n bytes from `in` to `out`. Past 2^36 - 32 bytes in all it fails
  // (Crypto when encrypting, AuthenticationFailed when decrypting).
  Result<void, CryptoError> update(const std::uint8_t* in, std::uint8_t* out, std::size_t n);
  // Encryption: the 16-byte tag.
  Result<std::array<std::uint8_t, kAeadTagLen>, CryptoError> finish_encrypt();
  // Decryption: AuthenticationFailed unless `tag` is the tag of everything passed through.
  // Until this succeeds, whatever update produced is unauthenticated.
  Result<void, CryptoError> finish_decrypt(ByteView tag);

  struct Impl;  // the OpenSSL context

 private:
  explicit AeadStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvar::crypto
