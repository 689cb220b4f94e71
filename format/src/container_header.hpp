#pragma once
// The authenticated header as sealing and opening both build it, and the constants around it.
#include <array>
#include <cstdint>
#include <cstring>

#include "container_internal.hpp"
#include "container_layout.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/mte_envelope.hpp"

namespace quvar::format::detail {

using Header = std::array<std::uint8_t, kHeaderLen>;

inline constexpr std::uint8_t kMagicBytes[] = {'Q', 'U', 'V', 'A', 'R'};
inline constexpr std::uint8_t kQuvcBytes[] = {'Q', 'U', 'V', 'C'};
static_assert(sizeof kMagicBytes == layout::kMagic.length);
static_assert(sizeof kQuvcBytes == layout::kQuvc.length);
inline constexpr std::size_t kTagLen = 16;  // AES-GCM tag, of the header and of the payload
static_assert(layout::kAuthTag.length == kTagLen);

struct HeaderFields {
  std::uint8_t flags = 0;
  std::uint8_t security_tier = 0;
  std::uint16_t suite_id = 0;
  std::uint16_t cert_type = 0;
  std::uint32_t payload_length = 0;
  Fingerprint sender{};
  Fingerprint recipient{};
  Digest32 kem_ct_digest{};
  crypto::AeadNonce nonce{};
};

// The header as its tag was made: version and header_profile are always 1, the tag zeroed.
inline Header build_header(const HeaderFields& f) {
  using namespace layout;
  Header h{};
  std::uint8_t* d = h.data();
  std::memcpy(kMagic.at(d), kMagicBytes, kMagic.length);
  *kVersion.at(d) = 1;
  *kFlags.at(d) = f.flags;
  *kSecurityTier.at(d) = f.security_tier;
  *kHeaderProfile.at(d) = 1;
  put_be16(kSuiteId.at(d), f.suite_id);
  put_be16(kCertType.at(d), f.cert_type);
  put_be32(kPayloadLength.at(d), f.payload_length);
  std::memcpy(kSender.at(d), f.sender.data(), kSender.length);
  std::memcpy(kRecipient.at(d), f.recipient.data(), kRecipient.length);
  std::memcpy(kKemCtDigest.at(d), f.kem_ct_digest.data(), kKemCtDigest.length);
  std::memcpy(kNonce.at(d), f.nonce.data(), kNonce.length);
  std::memcpy(kQuvc.at(d), kQuvcBytes, kQuvc.length);
  return h;
}

// AES-256-GCM of an empty plaintext under hdr_key with the zero-tag header as associated data.
inline Result<Bytes, crypto::CryptoError> header_tag(const crypto::ContainerKeys& keys,
                                                     const crypto::AeadNonce& nonce,
                                                     const Header& zero_tag_header) {
  return crypto::aead_encrypt(keys.hdr_key, nonce, {}, zero_tag_header);
}

}  // namespace quvar::format::detail
