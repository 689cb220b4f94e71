#include "quvar/format/container.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "container_internal.hpp"
#include "container_sha3.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"

namespace quvar::format {
namespace {

using crypto::AeadNonce;
using crypto::CryptoError;
using crypto::SuiteId;
using Header = std::array<std::uint8_t, kHeaderLen>;

constexpr std::uint8_t kMagic[5] = {'Q', 'U', 'V', 'A', 'R'};
constexpr std::uint8_t kQuvc[4] = {'Q', 'U', 'V', 'C'};
constexpr std::size_t kTagOffset = 129;
constexpr std::size_t kTagLen = 16;

struct HeaderFields {
  std::uint8_t flags = 0;
  std::uint8_t security_tier = 0;
  std::uint16_t suite_id = 0;
  std::uint16_t cert_type = 0;
  std::uint32_t payload_length = 0;
  Fingerprint sender{};
  Fingerprint recipient{};
  Digest32 kem_ct_digest{};
  AeadNonce nonce{};
};

// The header as its tag was made: version and header_profile are always 1, the tag zeroed.
Header build_header(const HeaderFields& f) {
  Header h{};
  std::memcpy(h.data(), kMagic, 5);
  h[5] = 1;
  h[6] = f.flags;
  h[7] = f.security_tier;
  h[8] = 1;
  detail::put_be16(h.data() + 9, f.suite_id);
  detail::put_be16(h.data() + 11, f.cert_type);
  detail::put_be32(h.data() + 13, f.payload_length);
  std::memcpy(h.data() + 17, f.sender.data(), 32);
  std::memcpy(h.data() + 49, f.recipient.data(), 32);
  std::memcpy(h.data() + 81, f.kem_ct_digest.data(), 32);
  std::memcpy(h.data() + 113, f.nonce.data(), 12);
  std::memcpy(h.data() + kQuvcOffset, kQuvc, 4);
  return h;
}

// AES-256-GCM of an empty plaintext under hdr_key with the zero-tag header as associated data.
Result<Bytes, CryptoError> header_tag(const crypto::ContainerKeys& keys, const AeadNonce& nonce,
                                      const Header& zero_tag_header) {
  return crypto::aead_encrypt(keys.hdr_key, nonce, {}, zero_tag_header);
}

std::uint64_t payload_overhead(const SealRequest& r) {
  return kTagLen + (envelope_applies(r) ? mte_envelope_overhead(r.section_count) : 0);
}

Err<CryptoError> malformed(std::string text) {
  return Err{CryptoError::malformed_container(std::move(text))};
}

}  // namespace

bool envelope_applies(const SealRequest& request) {
  return request.suite_id == SuiteId::MtePq5 && request.decoding_seed.has_value();
}

std::uint64_t max_plaintext_length(const SealRequest& request) {
  return kMaxPayloadLength - payload_overhead(request);
}

namespace detail {

Result<Bytes, CryptoError> seal_container_with_nonce(SealRequest request,
                                                     const std::optional<AeadNonce>& fixed_nonce) {
  if (request.provider == nullptr) {
    return Err{CryptoError::invalid_argument("no provider given for sealing")};
  }
  // A payload that does not fit the 32-bit length field would make a container that can never
  // be read: refuse it before any key material exists.
  const std::uint64_t max_plaintext = max_plaintext_length(request);
  if (request.plaintext.size() > max_plaintext) {
    return Err{CryptoError::file_too_large(request.plaintext.size(), max_plaintext)};
  }
  if (request.signature && request.certificate &&
      request.certificate->size() > std::uint64_t{0xFFFFFFFFu}) {
    return Err{CryptoError::file_too_large(request.certificate->size(), 0xFFFFFFFFu)};
  }

  const SuiteId suite = request.suite_id;
  QUVAR_TRY(provider::Encapsulated enc,
            request.provider->kem_encapsulate(suite, request.recipient_kem_public_key));
  const Bytes& kem_ct = enc.ciphertext;
  if (kem_ct.size() > kMaxKemCtLen) {
    return Err{CryptoError::crypto("KEM ciphertext too long for a container")};
  }

  HeaderFields f;
  f.kem_ct_digest = detail::sha3_256(kem_ct);
  f.flags = static_cast<std::uint8_t>((request.signature ? ContainerFlags::kSigned : 0) |
                                      (request.certificate ? ContainerFlags::kCert : 0));
  if (fixed_nonce) {
    f.nonce = *fixed_nonce;
  } else if (auto rnd = os_random(f.nonce); !rnd.ok()) {
    return Err{CryptoError::io(std::move(rnd).error())};
  }
  f.security_tier = suite == SuiteId::PQ3 ? 3 : 5;
  f.suite_id = crypto::suite_number(suite);
  f.cert_type = 0;
  f.payload_length = static_cast<std::uint32_t>(request.plaintext.size() + payload_overhead(request));
  if (request.sender_fingerprint) f.sender = *request.sender_fingerprint;
  f.recipient = request.recipient_fingerprint;

  Header header = build_header(f);
  const crypto::ContainerKeys keys = crypto::derive_container_keys(enc.shared_secret, header);
  enc.shared_secret.wipe();
  QUVAR_TRY(Bytes tag, header_tag(keys, f.nonce, header));
  if (tag.size() != kTagLen) return Err{CryptoError::crypto("header tag has the wrong length")};
  std::copy(tag.begin(), tag.end(), header.begin() + kTagOffset);

  QUVAR_TRY(Bytes payload, crypto::aead_encrypt(keys.enc_key, f.nonce, request.plaintext, header));
  if (envelope_applies(request)) {
    auto env = seal_mte_envelope(payload, *request.decoding_seed, request.binding_fingerprint,
                                 request.section_count, request.policy_id);
    if (!env.ok()) return Err{CryptoError::crypto(env.error().message())};
    payload = std::move(env).value();
  }

  std::uint64_t tail = 0;
  if (request.certificate) tail += request.certificate->size();
  if (request.signature) tail += request.signature->size();
  if (request.certificate && request.signature) tail += 4;

  Bytes out;
  out.reserve(kContainerMinLen + kem_ct.size() + payload.size() + tail);
  out.insert(out.end(), header.begin(), header.end());
  detail::append_be32(out, static_cast<std::uint32_t>(kem_ct.size()));
  out.insert(out.end(), kem_ct.begin(), kem_ct.end());
  out.insert(out.end(), payload.begin(), payload.end());
  Bytes().swap(payload);
  if (request.certificate && request.signature) {
    detail::append_be32(out, static_cast<std::uint32_t>(request.certificate->size()));
  }
  if (request.certificate) {
    out.insert(out.end(), request.certificate->begin(), request.certificate->end());
  }
  if (request.signature) {
    out.insert(out.end(), request.signature->begin(), request.signature->end());
  }
  return out;
}

}  // namespace detail

Result<Bytes, CryptoError> seal_container(SealRequest request) {
  return detail::seal_container_with_nonce(std::move(request), std::nullopt);
}

Result<ParsedContainer, CryptoError> parse_container(ByteView data) {
  // All arithmetic on lengths the container claims is 64-bit and checked against `length`.
  const std::uint64_t length = data.size();
  if (length < kContainerMinLen) {
    return malformed(fmt::format("too short: {} bytes (minimum {})", length, kContainerMinLen));
  }
  const std::uint8_t* d = data.data();
  if (std::memcmp(d, kMagic, 5) != 0) return malformed("bad magic bytes");
  if (std::memcmp(d + kQuvcOffset, kQuvc, 4) != 0) {
    return malformed(fmt::format("QUVC marker missing at offset 0x{:02x}", kQuvcOffset));
  }
  const std::uint32_t kem_ct_len = detail::be32_at(d + kHeaderLen);
  if (kem_ct_len > kMaxKemCtLen) {
    return malformed(fmt::format("kem_ct_len {} exceeds maximum {}", kem_ct_len, kMaxKemCtLen));
  }
  const std::uint64_t kem_end = kContainerMinLen + std::uint64_t{kem_ct_len};
  if (length < kem_end) return malformed("truncated: not enough bytes for KEM ciphertext");

  ParsedContainer p;
  const ByteView kem_ct = data.subspan(kContainerMinLen, kem_ct_len);
  std::memcpy(p.kem_ct_digest.data(), d + 81, 32);
  if (!ct_equal(detail::sha3_256(kem_ct), p.kem_ct_digest)) {
    return malformed("KEM ciphertext digest mismatch");
  }
  const std::uint32_t payload_length = detail::be32_at(d + 13);
  const std::uint64_t payload_end = kem_end + payload_length;
  if (length < payload_end) {
    return malformed("truncated: not enough bytes for encrypted payload");
  }

  p.version = d[5];
  p.flags = d[6];
  p.security_tier = d[7];
  p.header_profile = d[8];
  p.suite_id = detail::be16_at(d + 9);
  p.cert_type = detail::be16_at(d + 11);
  p.payload_length = payload_length;
  std::memcpy(p.sender_fingerprint.data(), d + 17, 32);
  std::memcpy(p.recipient_fingerprint.data(), d + 49, 32);
  std::memcpy(p.nonce.data(), d + 113, 12);
  std::memcpy(p.header_auth_tag.data(), d + kTagOffset, kTagLen);
  p.kem_ct_len = kem_ct_len;

  const ByteView tail = data.subspan(payload_end);
  const bool has_sig = (p.flags & ContainerFlags::kSigned) != 0;
  const bool has_cert = (p.flags & ContainerFlags::kCert) != 0;
  if (has_sig && has_cert) {
    if (tail.size() < 4) return malformed("truncated cert/sig tail");
    const std::uint64_t cert_len = detail::be32_at(tail.data());
    if (tail.size() - 4 < cert_len) return malformed("truncated certificate in tail");
    const ByteView cert = tail.subspan(4, cert_len);
    const ByteView sig = tail.subspan(4 + cert_len);
    p.certificate.emplace(cert.begin(), cert.end());
    p.signature.emplace(sig.begin(), sig.end());
  } else if (has_cert) {
    p.certificate.emplace(tail.begin(), tail.end());
  } else if (has_sig) {
    p.signature.emplace(tail.begin(), tail.end());
  } else if (!tail.empty()) {
    return malformed(
        fmt::format("unexpected trailing {} bytes (no CERT/SIGNED flags)", tail.size()));
  }

  p.kem_ciphertext.assign(kem_ct.begin(), kem_ct.end());
  const ByteView payload = data.subspan(kem_end, payload_length);
  p.payload.assign(payload.begin(), payload.end());
  return p;
}

Result<OpenedMessage, CryptoError> open_container(const ParsedContainer& parsed,
                                                  const OpenRequest& request) {
  if (request.provider == nullptr) {
    return Err{CryptoError::invalid_argument("no provider given for opening")};
  }
  // Whatever goes wrong below is reported the same way, so the cause cannot be probed.
  const auto fail = [] { return Err{CryptoError::authentication_failed()}; };
  // The header is rebuilt with version and profile 1, so any other value there was never
  // covered by the tag: it is either another format or a changed byte.
  if (parsed.version != 1 || parsed.header_profile != 1) return fail();

  auto decap = request.provider->kem_decapsulate(request.suite_id, request.kem_secret_key,
                                                 parsed.kem_ciphertext);
  if (!decap.ok()) return fail();
  SecretBytes shared_secret = std::move(decap).value();

  HeaderFields f;
  f.flags = parsed.flags;
  f.security_tier = parsed.security_tier;
  f.suite_id = parsed.suite_id;
  f.cert_type = parsed.cert_type;
  f.payload_length = parsed.payload_length;
  f.sender = parsed.sender_fingerprint;
  f.recipient = parsed.recipient_fingerprint;
  f.kem_ct_digest = parsed.kem_ct_digest;
  f.nonce = parsed.nonce;
  Header header = build_header(f);

  const crypto::ContainerKeys keys = crypto::derive_container_keys(shared_secret, header);
  shared_secret.wipe();
  auto tag = header_tag(keys, f.nonce, header);
  if (!tag.ok() || !ct_equal(*tag, parsed.header_auth_tag)) return fail();
  std::copy(parsed.header_auth_tag.begin(), parsed.header_auth_tag.end(),
            header.begin() + kTagOffset);

  std::optional<Bytes> unwrapped;
  ByteView ciphertext = parsed.payload;
  if (parsed.suite_id == crypto::suite_number(SuiteId::MtePq5)) {
    if (!request.tau) return fail();
    auto env = open_mte_envelope(parsed.payload, request.tau->decoding_seed,
                                 request.tau->key_fingerprint);
    if (!env.ok()) return fail();
    unwrapped = std::move(env).value();
    ciphertext = *unwrapped;
  }

  auto plain = crypto::aead_decrypt(keys.enc_key, f.nonce, ciphertext, header);
  if (!plain.ok()) return fail();
  if (!crypto::suite_from_number(parsed.suite_id)) {
    wipe_container(plain.value());
    return Err{CryptoError::unsupported_suite(parsed.suite_id)};
  }

  OpenedMessage m;
  m.plaintext = std::move(plain).value();
  m.sender_fingerprint = hex_encode(parsed.sender_fingerprint);
  m.recipient_fingerprint = hex_encode(parsed.recipient_fingerprint);
  std::uint64_t tail = 0;
  if (parsed.certificate) tail += parsed.certificate->size();
  if (parsed.signature) tail += parsed.signature->size();
  if (parsed.certificate && parsed.signature) tail += 4;
  m.total_size = kContainerMinLen + std::uint64_t{parsed.kem_ciphertext.size()} +
                 parsed.payload.size() + tail;
  m.payload_length = parsed.payload_length;
  m.suite_id = parsed.suite_id;
  m.is_signed = (parsed.flags & ContainerFlags::kSigned) != 0;
  m.has_certificate = (parsed.flags & ContainerFlags::kCert) != 0;
  return m;
}

}  // namespace quvar::format
