#pragma once
// Where each field of the container header lies: the one table sealing, parsing and the
// inspection report read offsets and lengths from. Integers are big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format::layout {

struct HeaderField {
  std::string_view name;  // as the inspection report names it
  std::size_t offset;
  std::size_t length;

  std::uint8_t* at(std::uint8_t* header) const { return header + offset; }
  const std::uint8_t* at(const std::uint8_t* header) const { return header + offset; }
  ByteView in(ByteView container) const { return container.subspan(offset, length); }
};

inline constexpr HeaderField kMagic{"magic", 0, 5};
inline constexpr HeaderField kVersion{"version", 5, 1};
inline constexpr HeaderField kFlags{"flags", 6, 1};
inline constexpr HeaderField kSecurityTier{"security_tier", 7, 1};
inline constexpr HeaderField kHeaderProfile{"header_profile", 8, 1};
inline constexpr HeaderField kSuiteId{"suite_id", 9, 2};
inline constexpr HeaderField kCertType{"cert_type", 11, 2};
inline constexpr HeaderField kPayloadLength{"payload_length", 13, 4};
inline constexpr HeaderField kSender{"sender_fingerprint", 17, Fingerprint::kSize};
inline constexpr HeaderField kRecipient{"recipient_fingerprint", 49, Fingerprint::kSize};
inline constexpr HeaderField kKemCtDigest{"kem_ct_digest", 81, 32};
inline constexpr HeaderField kNonce{"nonce", 113, 12};
inline constexpr HeaderField kQuvc{"quvc_marker", kQuvcOffset, 4};
inline constexpr HeaderField kAuthTag{"header_auth_tag", 129, 16};
// Not part of the authenticated header, but at a fixed place right after it.
inline constexpr HeaderField kKemCtLen{"kem_ct_len", kHeaderLen, 4};

inline constexpr std::array kFixedFields = {
    kMagic,       kVersion,  kFlags,         kSecurityTier, kHeaderProfile,
    kSuiteId,     kCertType, kPayloadLength, kSender,       kRecipient,
    kKemCtDigest, kNonce,    kQuvc,          kAuthTag,      kKemCtLen,
};

constexpr bool fields_follow_each_other() {
  std::size_t next = 0;
  for (const HeaderField& f : kFixedFields) {
    if (f.offset != next) return false;
    next = f.offset + f.length;
  }
  return next == kContainerMinLen;
}
static_assert(fields_follow_each_other(), "header fields must tile the fixed part exactly");
static_assert(kAuthTag.offset + kAuthTag.length == kHeaderLen);

}  // namespace quvar::format::layout
