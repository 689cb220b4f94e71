#pragma once
// Passphrase wrapping of secrets: Argon2id (version 19, one thread) + AES-256-GCM.
#include <cstdint>
#include <optional>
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

  bool operator==(const KdfParams&) const = default;
};

// Ceilings on the Argon2id costs. Costs come from files an attacker may hand over, and one
// derivation runs before any passphrase can be told wrong, so whatever a file asks for must
// finish in seconds: 1 GiB of memory, 64 passes, 64 lanes. Key generation refuses more, so
// every key this program makes stays usable.
inline constexpr std::uint32_t kMaxKdfMemoryCost = 1u << 20;  // KiB
inline constexpr std::uint32_t kMaxKdfTimeCost = 64;
inline constexpr std::uint32_t kMaxKdfParallelism = 64;

// "Argon2id costs out of bounds: ..." naming the first cost above its ceiling, e.g. "...: memory
// cost 2097152 KiB is above the ceiling of 1048576 KiB"; none when all are within.
std::optional<std::string> kdf_costs_problem(const KdfParams& params);
// The same as a Crypto error.
Result<void, CryptoError> check_kdf_costs(const KdfParams& params);

struct EncryptedBlob {
  std::string algorithm = "aes-256-gcm";
  std::string nonce;       // Base64 of 12 bytes
  std::string ciphertext;  // Base64 of ciphertext || tag
  bool tag_included = true;

  bool operator==(const EncryptedBlob&) const = default;
};

// Costs above the ceilings fail after the parameter checks, before any memory is taken.
Result<SecretArray<32>, CryptoError> derive_wrapping_key(ByteView passphrase,
                                                         const KdfParams& params);
Result<EncryptedBlob, CryptoError> wrap_secret(ByteView passphrase, ByteView secret,
                                               const KdfParams& params);
// Costs above the ceilings give check_kdf_costs' error; every other failure is BadPassphrase.
Result<SecretBytes, CryptoError> unwrap_secret(ByteView passphrase, const EncryptedBlob& blob,
                                               const KdfParams& params);

}  // namespace quvar::crypto
