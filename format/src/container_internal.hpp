#pragma once
// Helpers of the container code shared by its sources and tests.
#include <optional>

#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format::detail {

// seal_container with a given header nonce instead of a fresh random one; for known answers.
Result<Bytes, crypto::CryptoError> seal_container_with_nonce(
    SealRequest request, const std::optional<crypto::AeadNonce>& fixed_nonce);

// ContainerSealer::begin with a given header nonce.
Result<ContainerSealer, crypto::CryptoError> begin_seal(
    const SealRequest& request, std::uint64_t plaintext_length, bool with_signature, ByteSink& out,
    const std::optional<crypto::AeadNonce>& fixed_nonce);

// Big-endian fields.
inline std::uint16_t be16_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t be32_at(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void append_be32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  put_be32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace quvar::format::detail
