/*
 * Builds the same kind of container report as the layout-based inspector, but reads every header
 * field at byte offsets written out in the code. Only the minimum length and the magic are
 * enforced. A missing QUVC marker, an unknown suite or a truncated KEM ciphertext is recorded in
 * the result instead. The fields list at the end repeats the same offsets and lengths, so a change
 * to where a field is read must be made in both places.
 */
#include "quvar/format/inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "container_internal.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Hex-encodes at most the first 8 bytes and always appends the ellipsis, so a 12-byte nonce shows
// 16 hex digits followed by the ellipsis.
std::string short_hex(ByteView bytes) {
  return hex_encode(bytes.first(std::min<std::size_t>(bytes.size(), 8))) + std::string(kEllipsis);
}

}  // namespace

Result<ContainerReport, CryptoError> inspect_container(ByteView data) {
  const std::uint64_t length = data.size();
  // The fixed-offset reads below rely on this check for their bounds.
  if (length < kContainerMinLen) {
    return Err{CryptoError::malformed_container(fmt::format(
        "data too short: {} bytes (need at least {})", length, kContainerMinLen))};
  }
  const std::uint8_t* d = data.data();
  if (std::memcmp(d, "QUVAR", 5) != 0) {
    return Err{CryptoError::malformed_container("bad magic: not a QUVAR container")};
  }

  ContainerReport r;
  r.magic = utf8_lossy(as_text(data.first(5)));
  // Bytes 0..4 hold the magic, 5 the version, 6 the flags, 7 the tier and 8 the header profile.
  // Then come the big-endian suite at 9, the cert type at 11 and the payload length at 13.
  r.version = d[5];
  r.flags = d[6];
  if (r.flags & ContainerFlags::kSigned) r.flags_decoded.emplace_back("SIGNED");
  if (r.flags & ContainerFlags::kCert) r.flags_decoded.emplace_back("CERT");
  if (r.flags & ContainerFlags::kMock) r.flags_decoded.emplace_back("MOCK");
  r.security_tier = d[7];
  const std::uint8_t header_profile = d[8];
  r.suite_id = detail::be16_at(d + 9);
  if (auto s = crypto::suite_from_number(r.suite_id)) {
    r.suite_name = std::string(crypto::suite_display_name(*s));
  } else {
    r.suite_name = fmt::format("UNKNOWN(0x{:04x})", r.suite_id);
  }
  r.cert_type = detail::be16_at(d + 11);
  r.payload_length = detail::be32_at(d + 13);
  // The fingerprints, digest, nonce and tag follow at offsets 17, 49, 81, 113 and 129, each with
  // the length given here.
  r.sender_fingerprint = Fingerprint(data.subspan<17, 32>());
  r.recipient_fingerprint = Fingerprint(data.subspan<49, 32>());
  r.kem_ct_digest = hex_encode(data.subspan(81, 32));
  r.nonce = hex_encode(data.subspan(113, 12));
  r.header_auth_tag = hex_encode(data.subspan(129, 16));
  r.quvc_present = std::memcmp(d + kQuvcOffset, "QUVC", 4) == 0;
  r.quvc_offset = kQuvcOffset;
  r.kem_ct_len = detail::be32_at(d + kHeaderLen);
  r.total_size = length;
  r.has_signature = (r.flags & ContainerFlags::kSigned) != 0;
  r.has_certificate = (r.flags & ContainerFlags::kCert) != 0;

  // Computed in 64 bits, so a claimed kem_ct_len near the 32-bit limit cannot wrap.
  const std::uint64_t kem_end = kContainerMinLen + std::uint64_t{r.kem_ct_len};
  if (r.suite_id == crypto::suite_number(crypto::SuiteId::MtePq5) &&
      length >= kem_end + kMteFrontLen) {
    // Set on the suite and length alone. The count and policy are read from bytes 7 and 8 of the
    // envelope only when it starts with QMTE.
    r.has_mte_envelope = true;
    const std::uint8_t* env = d + kem_end;
    if (std::memcmp(env, "QMTE", 4) == 0) {
      r.mte_section_count = env[7];
      r.mte_policy_id = env[8];
    }
  }

  std::string flags_list = "[";
  for (std::size_t i = 0; i < r.flags_decoded.size(); ++i) {
    if (i) flags_list += ", ";
    flags_list += '"' + r.flags_decoded[i] + '"';
  }
  flags_list += ']';

  std::string kem_value;
  // When the data is shorter than kem_end, the value shows TRUNCATED instead of reading past the
  // data. Otherwise at most 8 bytes are shown, with the ellipsis only when more exist.
  if (length < kem_end) {
    kem_value = "TRUNCATED";
  } else {
    kem_value = hex_encode(data.subspan(kContainerMinLen, std::min<std::uint32_t>(r.kem_ct_len, 8)));
    if (r.kem_ct_len > 8) kem_value += kEllipsis;
  }

  r.fields = {
      {"magic", r.magic, 0, 5},
      {"version", fmt::format("0x{:02x}", r.version), 5, 1},
      {"flags", fmt::format("0x{:02x} {}", r.flags, flags_list), 6, 1},
      {"security_tier", fmt::format("0x{:02x}", r.security_tier), 7, 1},
      {"header_profile", fmt::format("0x{:02x}", header_profile), 8, 1},
      {"suite_id", fmt::format("0x{:04x} ({})", r.suite_id, r.suite_name), 9, 2},
      {"cert_type", fmt::format("0x{:04x}", r.cert_type), 11, 2},
      {"payload_length", fmt::format("{}", r.payload_length), 13, 4},
      {"sender_fingerprint", short_hex(data.subspan(17, 32)), 17, 32},
      {"recipient_fingerprint", short_hex(data.subspan(49, 32)), 49, 32},
      {"kem_ct_digest", short_hex(data.subspan(81, 32)), 81, 32},
      {"nonce", short_hex(data.subspan(113, 12)), 113, 12},
      {"quvc_marker", r.quvc_present ? "QUVC" : "MISSING/WRONG", kQuvcOffset, 4},
      {"header_auth_tag", short_hex(data.subspan(129, 16)), 129, 16},
      {"kem_ct_len", fmt::format("{}", r.kem_ct_len), kHeaderLen, 4},
      {"kem_ciphertext", std::move(kem_value), kContainerMinLen, r.kem_ct_len},
  };
  return r;
}

}  // namespace quvar::format
