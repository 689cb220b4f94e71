#pragma once
// HKDF-SHA-256, the container key triple, and AES-256-GCM.
#include <array>
#include <cstdint>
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

}  // namespace quvar::crypto
