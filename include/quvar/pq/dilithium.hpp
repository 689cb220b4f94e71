#pragma once
// Round-3 CRYSTALS-Dilithium (version 3.1: 32-byte tr, 64-byte message representative) with
// randomized signing, at the Dilithium3 and Dilithium5 parameter sets.
//
// Status convention of the algorithm layer: 0 success, -1 failure (verification failed, bad
// input), kExternalLibError when the random source fails. All randomness comes from
// random_bytes() of oqs.hpp: key generation draws 32 bytes, each signature 64 bytes.
#include <cstddef>
#include <cstdint>

namespace quvar::pq {

inline constexpr std::size_t kDilithium3PublicKeyBytes = 1952;
inline constexpr std::size_t kDilithium3SecretKeyBytes = 4000;
inline constexpr std::size_t kDilithium3SignatureBytes = 3293;
inline constexpr std::size_t kDilithium5PublicKeyBytes = 2592;
inline constexpr std::size_t kDilithium5SecretKeyBytes = 4864;
inline constexpr std::size_t kDilithium5SignatureBytes = 4595;

int dilithium3_keypair(std::uint8_t* public_key, std::uint8_t* secret_key);
// Writes a signature of exactly kDilithium3SignatureBytes and its length.
int dilithium3_sign(std::uint8_t* signature, std::size_t* signature_len,
                    const std::uint8_t* message, std::size_t message_len,
                    const std::uint8_t* secret_key);
// 0 for a valid signature; -1 for any other, including a signature of another length or
// with a malformed hint encoding.
int dilithium3_verify(const std::uint8_t* message, std::size_t message_len,
                      const std::uint8_t* signature, std::size_t signature_len,
                      const std::uint8_t* public_key);

int dilithium5_keypair(std::uint8_t* public_key, std::uint8_t* secret_key);
int dilithium5_sign(std::uint8_t* signature, std::size_t* signature_len,
                    const std::uint8_t* message, std::size_t message_len,
                    const std::uint8_t* secret_key);
int dilithium5_verify(const std::uint8_t* message, std::size_t message_len,
                      const std::uint8_t* signature, std::size_t signature_len,
                      const std::uint8_t* public_key);

// Signing and verifying a message absorbed piece by piece: the caller computes the message
// representative mu = SHAKE-256(tr || M) (64 bytes), where tr = SHAKE-256(public key) (32 bytes)
// is also stored in the secret key at kDilithiumSecretTrOffset. The results equal those of the
// functions above over M.
inline constexpr std::size_t kDilithiumTrBytes = 32;
inline constexpr std::size_t kDilithiumMuBytes = 64;
inline constexpr std::size_t kDilithiumSecretTrOffset = 64;

int dilithium3_sign_mu(std::uint8_t* signature, std::size_t* signature_len,
                       const std::uint8_t* mu, const std::uint8_t* secret_key);
int dilithium3_verify_mu(const std::uint8_t* mu, const std::uint8_t* signature,
                         std::size_t signature_len, const std::uint8_t* public_key);
int dilithium5_sign_mu(std::uint8_t* signature, std::size_t* signature_len,
                       const std::uint8_t* mu, const std::uint8_t* secret_key);
int dilithium5_verify_mu(const std::uint8_t* mu, const std::uint8_t* signature,
                         std::size_t signature_len, const std::uint8_t* public_key);

}  // namespace quvar::pq
