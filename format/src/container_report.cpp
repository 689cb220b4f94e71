/*
 * Builds a readable report of a container header and requires nothing of it beyond its minimum
 * length and magic bytes. Values are read through the shared layout table, so each report row
 * takes its name, offset and length from the same field descriptor that located the value. A
 * missing QUVC marker, an unknown suite or a truncated KEM ciphertext is recorded in the report
 * rather than rejected. The digest and header tag are shown but not checked. Long byte fields are
 * shortened to their first eight bytes in hex.
 */
#include "quvar/format/container_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "container_header.hpp"
#include "container_internal.hpp"
#include "container_layout.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Hex-encodes at most 8 bytes and appends the ellipsis even when the input is shorter. A 32-byte
// fingerprint becomes 16 hex digits and an ellipsis, and a 4-byte input becomes 8 digits and an
// ellipsis.
std::string short_hex(ByteView bytes) {
  return hex_encode(bytes.first(std::min<std::size_t>(bytes.size(), 8))) + std::string(kEllipsis);
}

// The row's name, offset and length come from the layout descriptor, so they cannot drift from
// where the value was read.
ReportField row(const layout::HeaderField& field, std::string value) {
  return ReportField{std::string(field.name), std::move(value), field.offset, field.length};
}

std::string short_hex(ByteView data, const layout::HeaderField& field) {
  return short_hex(field.in(data));
}

}  // namespace

Result<ContainerReport, CryptoError> inspect_container(ByteView data) {
  const std::uint64_t length = data.size();
  // This length and the magic are the only hard requirements, and every fixed-header field read
  // below lies within kContainerMinLen bytes.
  if (length < kContainerMinLen) {
    return Err{CryptoError::malformed_container(
        fmt::format("data too short: {} bytes (need at least {})", length, kContainerMinLen))};
  }
  using namespace layout;
  const std::uint8_t* d = data.data();
  if (std::memcmp(kMagic.at(d), detail::kMagicBytes, kMagic.length) != 0) {
    return Err{CryptoError::malformed_container("bad magic: not a QUVAR container")};
  }

  ContainerReport r;
  r.magic = utf8_lossy(as_text(kMagic.in(data)));
  r.version = *kVersion.at(d);
  r.flags = *kFlags.at(d);
  if (r.flags & ContainerFlags::kSigned) r.flags_decoded.emplace_back("SIGNED");
  if (r.flags & ContainerFlags::kCert) r.flags_decoded.emplace_back("CERT");
  if (r.flags & ContainerFlags::kMock) r.flags_decoded.emplace_back("MOCK");
  r.security_tier = *kSecurityTier.at(d);
  const std::uint8_t header_profile = *kHeaderProfile.at(d);
  r.suite_id = detail::be16_at(kSuiteId.at(d));
  // A suite number this code does not know is shown in hex rather than failing the report, so
  // 0x00ab appears as UNKNOWN(0x00ab).
  if (auto s = crypto::suite_from_number(r.suite_id)) {
    r.suite_name = std::string(crypto::suite_display_name(*s));
  } else {
    r.suite_name = fmt::format("UNKNOWN(0x{:04x})", r.suite_id);
  }
  r.cert_type = detail::be16_at(kCertType.at(d));
  r.payload_length = detail::be32_at(kPayloadLength.at(d));
  r.sender_fingerprint = *Fingerprint::from_bytes(kSender.in(data));
  r.recipient_fingerprint = *Fingerprint::from_bytes(kRecipient.in(data));
  r.kem_ct_digest = hex_encode(kKemCtDigest.in(data));
  r.nonce = hex_encode(kNonce.in(data));
  r.header_auth_tag = hex_encode(kAuthTag.in(data));
  r.quvc_present = std::memcmp(kQuvc.at(d), detail::kQuvcBytes, kQuvc.length) == 0;
  r.quvc_offset = kQuvc.offset;
  r.kem_ct_len = detail::be32_at(kKemCtLen.at(d));
  r.total_size = length;
  r.has_signature = (r.flags & ContainerFlags::kSigned) != 0;
  r.has_certificate = (r.flags & ContainerFlags::kCert) != 0;

  // Computed in 64 bits, so a claimed kem_ct_len near the 32-bit limit cannot wrap when added to
  // the header length.
  const std::uint64_t kem_end = kContainerMinLen + std::uint64_t{r.kem_ct_len};
  if (r.suite_id == crypto::suite_number(crypto::SuiteId::MtePq5) &&
      length >= kem_end + kMteFrontLen) {
    // The envelope is assumed from the suite and the length alone. The section count and policy
    // are filled in only when the QMTE marker starts the payload; otherwise they keep their
    // defaults.
    r.has_mte_envelope = true;
    const std::uint8_t* env = d + kem_end;
    if (std::memcmp(env, "QMTE", 4) == 0) {
      r.mte_section_count = env[7];
      r.mte_policy_id = env[8];
    }
  }

  // Produces ["SIGNED", "CERT"] when both flags are set and [] when none are.
  std::string flags_list = "[";
  for (std::size_t i = 0; i < r.flags_decoded.size(); ++i) {
    if (i) flags_list += ", ";
    flags_list += '"' + r.flags_decoded[i] + '"';
  }
  flags_list += ']';

  std::string kem_value;
  // Even when the data ends before the ciphertext does, the row for the ciphertext still gives
  // kem_ct_len as its length.
  if (length < kem_end) {
    kem_value = "TRUNCATED";
  } else {
    kem_value =
        hex_encode(data.subspan(kContainerMinLen, std::min<std::uint32_t>(r.kem_ct_len, 8)));
    if (r.kem_ct_len > 8) kem_value += kEllipsis;
  }

  r.fields = {
      row(kMagic, r.magic),
      row(kVersion, fmt::format("0x{:02x}", r.version)),
      row(kFlags, fmt::format("0x{:02x} {}", r.flags, flags_list)),
      row(kSecurityTier, fmt::format("0x{:02x}", r.security_tier)),
      row(kHeaderProfile, fmt::format("0x{:02x}", header_profile)),
      row(kSuiteId, fmt::format("0x{:04x} ({})", r.suite_id, r.suite_name)),
      row(kCertType, fmt::format("0x{:04x}", r.cert_type)),
      row(kPayloadLength, fmt::format("{}", r.payload_length)),
      row(kSender, short_hex(data, kSender)),
      row(kRecipient, short_hex(data, kRecipient)),
      row(kKemCtDigest, short_hex(data, kKemCtDigest)),
      row(kNonce, short_hex(data, kNonce)),
      row(kQuvc, r.quvc_present ? "QUVC" : "MISSING/WRONG"),
      row(kAuthTag, short_hex(data, kAuthTag)),
      row(kKemCtLen, fmt::format("{}", r.kem_ct_len)),
      {"kem_ciphertext", std::move(kem_value), kContainerMinLen, r.kem_ct_len},
  };
  return r;
}

}  // namespace quvar::format
