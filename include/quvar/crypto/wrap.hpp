#pragma once
// Passphrase wrapping of secrets: Argon2id (version 19, one thread) + AES-256-GCM.
#include <cstdint>
#include <string>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::crypto {

struct KdfParams {
  std::string algorithm = "argon2id";
  std::uint32_t memory_cost = 65536;  // KiB
  std::uint32_t time_cost = 3;
  std::uint32_t parallelism = 4;
  std::string salt;  // Base64
  std::uint32_t version = 19;

  // Defaults with a fresh 16-byte salt from the OS random source.
  static Result<KdfParams, CryptoError> generate(std::uint32_t memory_cost = 65536,
                                                 std::uint32_t time_cost = 3,
                                                 std::uint32_t parallelism = 4);
};

struct EncryptedBlob {
  std::string algorithm = "aes-256-gcm";
  std::string nonce;       // Base64 of 12 bytes
  std::string ciphertext;  // Base64 of ciphertext || tag
  bool tag_included = true;
};

Result<SecretArray<32>, CryptoError> derive_wrapping_key(ByteView passphrase,
                                                         const KdfParams& params);
Result<EncryptedBlob, CryptoError> wrap_secret(ByteView passphrase, ByteView secret,
                                               const KdfParams& params);
// Every failure is BadPassphrase.
Result<SecretBytes, CryptoError> unwrap_secret(ByteView passphrase, const EncryptedBlob& blob,
                                               const KdfParams& params);

}  // namespace quvar::crypto
