/*
 * Parses a container from a random-access byte source and checks it step by step before relying on
 * any length it claims. The fixed header is read into a stack buffer and its magic and QUVC marker
 * are checked. The announced KEM ciphertext is then read and matched against the header's SHA3-256
 * digest. The payload is only located by offset and length: parse_container, which holds the whole
 * buffer, copies it afterwards. Whatever follows the payload is split into a certificate and a
 * signature according to the flag bits.
 */
#include <fmt/format.h>

#include <cstring>

#include "container_header.hpp"
#include "container_internal.hpp"
#include "container_layout.hpp"
#include "container_sha3.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using detail::kMagicBytes;
using detail::kQuvcBytes;

// Wraps a message in the malformed-container error that every structural check below returns.
Err<CryptoError> malformed(std::string text) {
  return Err{CryptoError::malformed_container(std::move(text))};
}

}  // namespace

bool MemorySource::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  // Written as n > size - offset so that offset + n cannot wrap, and the first test keeps the
  // subtraction from underflowing. An offset equal to the size with n of zero succeeds.
  if (offset > data_.size() || n > data_.size() - offset) return false;
  // An empty read may come with a null buffer (an empty KEM ciphertext or tail), which memcpy
  // must not be given even for no bytes.
  if (n != 0) std::memcpy(out, data_.data() + offset, n);
  return true;
}

Result<ParsedContainer, CryptoError> parse_container_source(ByteSource& source) {
  const auto read_failed = [] {
    return Err{CryptoError::io(IoError::other("failed to read the container"))};
  };
  // All arithmetic on lengths the container claims is 64-bit and checked against `length`.
  const std::uint64_t length = source.size();
  if (length < kContainerMinLen) {
    return malformed(fmt::format("too short: {} bytes (minimum {})", length, kContainerMinLen));
  }
  std::uint8_t d[kContainerMinLen];
  // The buffer is exactly kContainerMinLen bytes, so every layout field read from d below lies
  // inside it.
  if (!source.read_at(0, d, kContainerMinLen)) return read_failed();
  using namespace layout;
  if (std::memcmp(kMagic.at(d), kMagicBytes, kMagic.length) != 0) {
    return malformed("bad magic bytes");
  }
  if (std::memcmp(kQuvc.at(d), kQuvcBytes, kQuvc.length) != 0) {
    return malformed(fmt::format("QUVC marker missing at offset 0x{:02x}", kQuvc.offset));
  }
  const std::uint32_t kem_ct_len = detail::be32_at(kKemCtLen.at(d));
  // Checked before any allocation, so a forged length cannot size the vector below beyond
  // kMaxKemCtLen.
  if (kem_ct_len > kMaxKemCtLen) {
    return malformed(fmt::format("kem_ct_len {} exceeds maximum {}", kem_ct_len, kMaxKemCtLen));
  }
  const std::uint64_t kem_end = kContainerMinLen + std::uint64_t{kem_ct_len};
  if (length < kem_end) return malformed("truncated: not enough bytes for KEM ciphertext");

  ParsedContainer p;
  p.kem_ciphertext.resize(kem_ct_len);
  if (!source.read_at(kContainerMinLen, p.kem_ciphertext.data(), kem_ct_len)) return read_failed();
  std::memcpy(p.kem_ct_digest.data(), kKemCtDigest.at(d), kKemCtDigest.length);
  // ct_equal compares the recomputed digest with the stored one, and a mismatch rejects the
  // container before any other field is copied out.
  if (!ct_equal(detail::sha3_256(p.kem_ciphertext), p.kem_ct_digest)) {
    return malformed("KEM ciphertext digest mismatch");
  }
  const std::uint32_t payload_length = detail::be32_at(kPayloadLength.at(d));
  // kem_end is 64-bit and payload_length is 32-bit, so this sum cannot wrap.
  const std::uint64_t payload_end = kem_end + payload_length;
  if (length < payload_end) {
    return malformed("truncated: not enough bytes for encrypted payload");
  }

  p.version = *kVersion.at(d);
  p.flags = *kFlags.at(d);
  p.security_tier = *kSecurityTier.at(d);
  p.header_profile = *kHeaderProfile.at(d);
  p.suite_id = detail::be16_at(kSuiteId.at(d));
  p.cert_type = detail::be16_at(kCertType.at(d));
  p.payload_length = payload_length;
  // The payload starts right after the KEM ciphertext, and callers read payload_length bytes from
  // here.
  p.payload_offset = kem_end;
  std::memcpy(p.sender_fingerprint.data(), kSender.at(d), kSender.length);
  std::memcpy(p.recipient_fingerprint.data(), kRecipient.at(d), kRecipient.length);
  std::memcpy(p.nonce.data(), kNonce.at(d), kNonce.length);
  // The header tag is only copied; this function does not check it.
  std::memcpy(p.header_auth_tag.data(), kAuthTag.at(d), kAuthTag.length);
  p.kem_ct_len = kem_ct_len;

  const bool has_sig = (p.flags & ContainerFlags::kSigned) != 0;
  const bool has_cert = (p.flags & ContainerFlags::kCert) != 0;
  // Cannot underflow, because length >= payload_end was checked above.
  const std::uint64_t tail_len = length - payload_end;
  // With neither flag set, the container must end exactly where the payload ends.
  if (!has_sig && !has_cert) {
    if (tail_len != 0) {
      return malformed(
          fmt::format("unexpected trailing {} bytes (no CERT/SIGNED flags)", tail_len));
    }
    return p;
  }
  Bytes tail(static_cast<std::size_t>(tail_len));
  if (!source.read_at(payload_end, tail.data(), tail.size())) return read_failed();
  // With both flags, the tail is a 4-byte big-endian certificate length, then the certificate,
  // then the signature as the rest. For a 168-byte tail that starts with the length 100, the
  // certificate is bytes 4..103 and the signature is bytes 104..167, which is 64 bytes.
  if (has_sig && has_cert) {
    if (tail.size() < 4) return malformed("truncated cert/sig tail");
    const std::uint64_t cert_len = detail::be32_at(tail.data());
    if (tail.size() - 4 < cert_len) return malformed("truncated certificate in tail");
    const ByteView cert = ByteView(tail).subspan(4, cert_len);
    const ByteView sig = ByteView(tail).subspan(4 + cert_len);
    p.certificate.emplace(cert.begin(), cert.end());
    p.signature.emplace(sig.begin(), sig.end());
  } else if (has_cert) {
    // With only one flag set, the whole tail is that one item, and it may be empty.
    p.certificate = std::move(tail);
  } else {
    p.signature = std::move(tail);
  }
  return p;
}

Result<ParsedContainer, CryptoError> parse_container(ByteView data) {
  MemorySource source(data);
  QUVAR_TRY(ParsedContainer p, parse_container_source(source));
  // In range, because parse_container_source already checked payload_end against the data's
  // length.
  const ByteView payload = data.subspan(p.payload_offset, p.payload_length);
  p.payload.assign(payload.begin(), payload.end());
  return p;
}

}  // namespace quvar::format
