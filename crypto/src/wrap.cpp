/*
 * Derives a 32-byte wrapping key from a passphrase with Argon2id and uses it to seal and open a
 * secret with the AEAD from the kdf module. derive_wrapping_key decodes the Base64 salt from
 * KdfParams, runs its own parameter, ceiling and length checks in a fixed order, and only then
 * fills an argon2_context and hashes on the calling thread. wrap_secret pairs that key with a
 * fresh random nonce, seals with empty associated data and stores nonce and sealed bytes as
 * Base64. unwrap_secret refuses out-of-bounds costs first and reports every later failure,
 * derivation included, as a bad passphrase.
 */
#include "quvar/crypto/wrap.hpp"

#include <argon2.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "quvar/common/base64.hpp"
#include "quvar/common/random.hpp"
#include "quvar/crypto/kdf.hpp"

namespace quvar::crypto {
namespace {

// Largest lane count accepted, 2^24 - 1 = 16777215; more lanes are refused as "too many threads".
constexpr std::uint64_t kMaxLanes = (std::uint64_t{1} << 24) - 1;
// Inputs of 2^32 bytes or more are refused, because their lengths go into 32-bit fields of
// argon2_context.
constexpr std::uint64_t kMaxInputLen = std::uint64_t{1} << 32;  // exclusive
// Minimum salt length after Base64 decoding, so a seven-byte salt is refused.
constexpr std::size_t kMinSaltLen = 8;

// Wrapped in CryptoError::crypto, so callers see kind Crypto and the prefixed text.
CryptoError params_error(const char* text) {
  return CryptoError::crypto(std::string("invalid Argon2 params: ") + text);
}
CryptoError hashing_error(const std::string& text) {
  return CryptoError::crypto("Argon2id hashing failed: " + text);
}

}  // namespace

// Reports only the first ceiling exceeded, in the order memory, time, parallelism; values equal to
// a ceiling pass. For example, memory 4294967295 with time and parallelism also too high yields
// only the memory message.
std::optional<std::string> kdf_costs_problem(const KdfParams& params) {
  auto out_of_bounds = [](std::string what) {
    return std::optional<std::string>("Argon2id costs out of bounds: " + what);
  };
  if (params.memory_cost > kMaxKdfMemoryCost) {
    return out_of_bounds(fmt::format("memory cost {} KiB is above the ceiling of {} KiB",
                                     params.memory_cost, kMaxKdfMemoryCost));
  }
  if (params.time_cost > kMaxKdfTimeCost) {
    return out_of_bounds(
        fmt::format("time cost {} is above the ceiling of {}", params.time_cost, kMaxKdfTimeCost));
  }
  if (params.parallelism > kMaxKdfParallelism) {
    return out_of_bounds(fmt::format("parallelism {} is above the ceiling of {}",
                                     params.parallelism, kMaxKdfParallelism));
  }
  return std::nullopt;
}

Result<void, CryptoError> check_kdf_costs(const KdfParams& params) {
  if (auto problem = kdf_costs_problem(params)) return Err{CryptoError::crypto(*problem)};
  return {};
}

// Only the salt is random: 16 bytes from os_random, stored as 24 Base64 characters. A failure to
// read randomness comes back as an io error, and any field not set here keeps its KdfParams
// default.
Result<KdfParams, CryptoError> KdfParams::generate(std::uint32_t memory_cost,
                                                   std::uint32_t time_cost,
                                                   std::uint32_t parallelism) {
  std::uint8_t salt[16];
  QUVAR_CHECK(map_error(os_random(salt), CryptoError::io));
  KdfParams p;
  p.memory_cost = memory_cost;
  p.time_cost = time_cost;
  p.parallelism = parallelism;
  p.salt = base64_encode(salt);
  return p;
}

Result<SecretArray<32>, CryptoError> derive_wrapping_key(ByteView passphrase,
                                                         const KdfParams& params) {
  // The salt is decoded before any other check, so bad Base64 is reported even when the costs are
  // also invalid.
  auto salt = base64_decode(params.salt);
  if (!salt.ok()) return Err{CryptoError::crypto("invalid salt base64: " + salt.error())};

  // Our own checks, in our order and words, before the library sees anything.
  const std::uint64_t m = params.memory_cost, t = params.time_cost, p = params.parallelism;
  // The costs are widened to 64 bits above so that 8 * p cannot wrap: with p = 0xffffffff the
  // product is about 3.4e10 and is still larger than any 32-bit memory cost.
  if (m < 8) return Err{params_error("memory cost is too small")};
  // Each lane needs at least 8 KiB blocks: with four lanes 31 is refused and 32 passes.
  if (m < 8 * p) return Err{params_error("memory cost is too small")};
  if (t == 0) return Err{params_error("time cost is too small")};
  if (p == 0) return Err{params_error("not enough threads")};
  // Reached only with at least 8 * p KiB of memory, so 2^24 lanes shows this error only when m is
  // at least 134217728.
  if (p > kMaxLanes) return Err{params_error("too many threads")};
  // The ceilings come after the checks above, so memory 7 with time 65 still reads "memory cost is
  // too small".
  QUVAR_CHECK(check_kdf_costs(params));

  // The passphrase length is checked before the salt length, so an oversized passphrase is
  // reported even when the salt is also too short.
  if (passphrase.size() >= kMaxInputLen) return Err{hashing_error("password is too long")};
  if (salt->size() < kMinSaltLen) return Err{hashing_error("salt is too short")};
  if (salt->size() >= kMaxInputLen) return Err{hashing_error("salt is too long")};

  SecretArray<32> key;
  // The library never writes through pwd/salt without the clear flags, so the casts are safe.
  static std::uint8_t empty_input = 0;
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  // An empty passphrase points at a static byte, so pwd is never null.
  ctx.pwd = passphrase.empty() ? &empty_input : const_cast<std::uint8_t*>(passphrase.data());
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = salt->data();
  ctx.saltlen = static_cast<std::uint32_t>(salt->size());
  ctx.t_cost = params.time_cost;
  // The stored memory cost is passed unchanged, even when it is not a multiple of 8 * lanes.
  ctx.m_cost = params.memory_cost;
  ctx.lanes = params.parallelism;
  // Lanes are filled one after another on this thread: the process never starts a thread.
  ctx.threads = 1;
  // Version 19 and Argon2id are fixed here; the algorithm and version stored in KdfParams play no
  // part in the derivation.
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    // The partly written output is wiped before the library's error text is returned.
    secure_wipe(key.data(), key.size());
    return Err{hashing_error(argon2_error_message(rc))};
  }
  return key;
}

Result<EncryptedBlob, CryptoError> wrap_secret(ByteView passphrase, ByteView secret,
                                               const KdfParams& params) {
  // Derivation errors pass through unchanged, unlike in unwrap_secret.
  QUVAR_TRY(SecretArray<32> key, derive_wrapping_key(passphrase, params));
  AeadNonce nonce{};
  // A new nonce on each call, so two wraps of the same secret under the same key differ.
  QUVAR_CHECK(map_error(os_random(nonce), CryptoError::io));
  // Empty associated data; unwrap_secret must pass the same. A secret too large for one nonce
  // fails here with the cipher's own Crypto error.
  QUVAR_TRY(Bytes sealed, aead_encrypt(key, nonce, secret, ByteView{}));
  EncryptedBlob blob;
  blob.nonce = base64_encode(nonce);
  // For a 32-byte secret the sealed form is 48 bytes with the tag, giving 64 Base64 characters.
  blob.ciphertext = base64_encode(sealed);
  return blob;
}

Result<SecretBytes, CryptoError> unwrap_secret(ByteView passphrase, const EncryptedBlob& blob,
                                               const KdfParams& params) {
  // Argon2id runs before the blob is looked at, so a malformed blob costs what a wrong
  // passphrase costs and every failure reads the same.
  // Costs out of bounds are refused as such: no passphrase could have helped.
  QUVAR_CHECK(check_kdf_costs(params));
  // Any derivation failure, such as a bad salt or too little memory, is reported as a bad
  // passphrase.
  auto key = derive_wrapping_key(passphrase, params);
  if (!key.ok()) return Err{CryptoError::bad_passphrase()};
  auto nonce_bytes = base64_decode(blob.nonce);
  // The decoded nonce must have exactly the nonce size, which also keeps the copy below within
  // bounds.
  if (!nonce_bytes.ok() || nonce_bytes->size() != AeadNonce{}.size())
    return Err{CryptoError::bad_passphrase()};
  AeadNonce nonce{};
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
  auto sealed = base64_decode(blob.ciphertext);
  if (!sealed.ok()) return Err{CryptoError::bad_passphrase()};
  auto plain = aead_decrypt(*key, nonce, *sealed, ByteView{});
  if (!plain.ok()) return Err{CryptoError::bad_passphrase()};
  // The decrypted plaintext is moved into SecretBytes.
  return SecretBytes::take(*plain);
}

}  // namespace quvar::crypto
