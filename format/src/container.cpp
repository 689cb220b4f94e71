/*
 * Writes and reads the binary encrypted container: a fixed header, a 32-bit KEM ciphertext length,
 * the KEM ciphertext, an AES-GCM payload of payload_length bytes, and an optional certificate and
 * signature tail. Sealing encapsulates to the recipient's KEM key, builds the header, derives keys
 * from the shared secret and that header, and tags the header. The sealer's calls must come in
 * order: begin, update calls totalling the announced length, then finish. For MTE-PQ5 with a
 * decoding seed, the ciphertext is scattered into an envelope sent at finish. Parsing checks
 * structure without keys. Opening decapsulates, rechecks the header tag, unwraps any envelope and
 * decrypts, reporting every failure as authentication_failed.
 */
#include "quvar/format/container.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "container_internal.hpp"
#include "container_layout.hpp"
#include "container_sha3.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format {
namespace {

using crypto::AeadNonce;
using crypto::CryptoError;
using crypto::SuiteId;
using Header = std::array<std::uint8_t, kHeaderLen>;

// parse_container_source rejects any container in which either marker is missing at its layout
// offset.
constexpr std::uint8_t kMagicBytes[] = {'Q', 'U', 'V', 'A', 'R'};
constexpr std::uint8_t kQuvcBytes[] = {'Q', 'U', 'V', 'C'};
static_assert(sizeof kMagicBytes == layout::kMagic.length);
static_assert(sizeof kQuvcBytes == layout::kQuvc.length);
constexpr std::size_t kTagLen = 16;  // AES-GCM tag, of the header and of the payload
static_assert(layout::kAuthTag.length == kTagLen);

// The variable header values. build_header fills in the fixed ones: the magic, version 1, profile
// 1 and the QUVC marker.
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
  using namespace layout;
  // Zero-initialized, so the auth-tag bytes stay zero. The header tag is computed over this
  // zero-tag form.
  Header h{};
  std::uint8_t* d = h.data();
  std::memcpy(kMagic.at(d), kMagicBytes, kMagic.length);
  *kVersion.at(d) = 1;
  *kFlags.at(d) = f.flags;
  *kSecurityTier.at(d) = f.security_tier;
  *kHeaderProfile.at(d) = 1;
  // Multi-byte fields are stored big-endian.
  detail::put_be16(kSuiteId.at(d), f.suite_id);
  detail::put_be16(kCertType.at(d), f.cert_type);
  detail::put_be32(kPayloadLength.at(d), f.payload_length);
  std::memcpy(kSender.at(d), f.sender.data(), kSender.length);
  std::memcpy(kRecipient.at(d), f.recipient.data(), kRecipient.length);
  std::memcpy(kKemCtDigest.at(d), f.kem_ct_digest.data(), kKemCtDigest.length);
  std::memcpy(kNonce.at(d), f.nonce.data(), kNonce.length);
  std::memcpy(kQuvc.at(d), kQuvcBytes, kQuvc.length);
  return h;
}

// AES-256-GCM of an empty plaintext under hdr_key with the zero-tag header as associated data.
Result<Bytes, CryptoError> header_tag(const crypto::ContainerKeys& keys, const AeadNonce& nonce,
                                      const Header& zero_tag_header) {
  // The plaintext is empty, so the output is only the GCM tag. begin_seal checks that the tag is
  // 16 bytes.
  return crypto::aead_encrypt(keys.hdr_key, nonce, {}, zero_tag_header);
}

std::uint64_t payload_overhead(const SealRequest& r) {
  // The payload is the ciphertext plus the 16-byte tag, plus the envelope overhead when an
  // envelope applies. For example, 1000 plaintext bytes without an envelope give a payload_length
  // of 1016.
  return kTagLen + (envelope_applies(r) ? mte_envelope_overhead(r.section_count) : 0);
}

Err<CryptoError> malformed(std::string text) {
  return Err{CryptoError::malformed_container(std::move(text))};
}

}  // namespace

bool envelope_applies(const SealRequest& request) {
  // Both conditions are needed: the MtePq5 suite and a decoding seed.
  return request.suite_id == SuiteId::MtePq5 && request.decoding_seed.has_value();
}

std::uint64_t max_plaintext_length(const SealRequest& request) {
  // The largest plaintext whose payload still fits kMaxPayloadLength once the tag and any envelope
  // are added.
  return kMaxPayloadLength - payload_overhead(request);
}

bool MemorySource::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  // Tests offset first, then compares n with size - offset, so the bounds check itself cannot wrap
  // around.
  if (offset > data_.size() || n > data_.size() - offset) return false;
  std::memcpy(out, data_.data() + offset, n);
  return true;
}

// Carries the sealer's progress from begin through each update to finish.
struct ContainerSealer::State {
  ByteSink* out = nullptr;
  // Header, kem_ct_len and KEM ciphertext: held until the first payload byte goes out.
  Bytes pending;
  crypto::AeadStream aead;
  // update refuses any input beyond expected, so received never exceeds expected.
  std::uint64_t expected = 0;  // plaintext bytes announced
  std::uint64_t received = 0;
  bool with_signature = false;
  std::optional<Bytes> certificate;
  Bytes scratch;
  // The envelope is built in one buffer: sections at their stored places, the front last.
  bool envelope = false;
  // Sized at begin to the envelope overhead plus ct_length. place() writes into the section areas,
  // and finish fills the front before the whole buffer is sent.
  Bytes envelope_bytes;
  std::vector<std::uint64_t> section_offsets;
  std::optional<SecretArray<32>> decoding_seed;
  Fingerprint binding_fingerprint{};
  std::uint8_t section_count = 0;
  std::uint8_t policy_id = 0;
  std::uint64_t ct_length = 0;
  // The number of ciphertext bytes placed so far, which is also the cut-order position of the next
  // byte.
  std::uint64_t ct_placed = 0;
  std::uint32_t kem_ct_len = 0;

  explicit State(crypto::AeadStream a) : aead(std::move(a)) {}

  Result<void, CryptoError> emit(ByteView bytes) {
    // The first emit sends the header block before anything else, so the sink always receives the
    // header, the KEM ciphertext and then the payload. Swapping with an empty Bytes frees the
    // buffer's memory.
    if (!pending.empty()) {
      if (!out->write(pending)) return sink_failed();
      Bytes().swap(pending);
    }
    // An empty view skips the write. emit({}) therefore only flushes the pending header.
    if (!bytes.empty() && !out->write(bytes)) return sink_failed();
    return {};
  }

  static Err<CryptoError> sink_failed() {
    return Err{CryptoError::io(IoError::other("failed to write the container"))};
  }

  // Ciphertext bytes in cut order go to their sections' stored places.
  void place(const std::uint8_t* data, std::size_t n) {
    // Section i receives cut positions from i*q onward, and the index is clamped to the last
    // section. For example, with ct_length 10 and 3 sections, q is 3: bytes 0–2 go to section 0,
    // bytes 3–5 to section 1, and bytes 6–9 to section 2 (9/3 = 3, clamped to 2). When q is 0,
    // every byte goes to the last section.
    const std::uint64_t q = ct_length / section_count;
    while (n > 0) {
      std::size_t i = q == 0 ? section_count - 1u
                             : static_cast<std::size_t>(
                                   std::min<std::uint64_t>(ct_placed / q, section_count - 1u));
      const std::uint64_t within = ct_placed - i * q;
      // room is what is left of section i's cut, so a single memcpy never runs into the next
      // section's stored place. The loop continues with the next section.
      const std::uint64_t room = mte_cut_length(ct_length, section_count, i) - within;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
      std::memcpy(envelope_bytes.data() + section_offsets[i] + within, data, take);
      ct_placed += take;
      data += take;
      n -= take;
    }
  }

  Result<void, CryptoError> push_ciphertext(const std::uint8_t* data, std::size_t n) {
    // With an envelope, ciphertext is held in memory until finish; without one it is streamed to
    // the sink at once.
    if (envelope) {
      place(data, n);
      return {};
    }
    return emit(ByteView(data, n));
  }
};

ContainerSealer::ContainerSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainerSealer::ContainerSealer(ContainerSealer&&) noexcept = default;
ContainerSealer& ContainerSealer::operator=(ContainerSealer&&) noexcept = default;
ContainerSealer::~ContainerSealer() = default;

namespace detail {

Result<ContainerSealer, CryptoError> begin_seal(const SealRequest& request,
                                                std::uint64_t plaintext_length, bool with_signature,
                                                ByteSink& out,
                                                const std::optional<AeadNonce>& fixed_nonce) {
  // Checks run in order: provider, plaintext length, then certificate length. Only after these
  // does encapsulation create key material.
  if (request.provider == nullptr) {
    return Err{CryptoError::invalid_argument("no provider given for sealing")};
  }
  // A payload that does not fit the 32-bit length field would make a container that can never
  // be read: refuse it before any key material exists.
  const std::uint64_t max_plaintext = max_plaintext_length(request);
  if (plaintext_length > max_plaintext) {
    return Err{CryptoError::file_too_large(plaintext_length, max_plaintext)};
  }
  // The certificate length is written as a 32-bit prefix only when a signature follows, which is
  // why the limit applies only with_signature.
  if (with_signature && request.certificate &&
      request.certificate->size() > std::uint64_t{0xFFFFFFFFu}) {
    return Err{CryptoError::file_too_large(request.certificate->size(), 0xFFFFFFFFu)};
  }

  const SuiteId suite = request.suite_id;
  QUVAR_TRY(provider::Encapsulated enc,
            request.provider->kem_encapsulate(suite, request.recipient_kem_public_key));
  const Bytes& kem_ct = enc.ciphertext;
  // The length goes into a 32-bit field, and the parser rejects anything above kMaxKemCtLen, so a
  // larger ciphertext could never be opened.
  if (kem_ct.size() > kMaxKemCtLen) {
    return Err{CryptoError::crypto("KEM ciphertext too long for a container")};
  }

  HeaderFields f;
  // The digest sits in the header, so the header tag also covers the KEM ciphertext.
  f.kem_ct_digest = detail::sha3_256(kem_ct);
  // kCert follows the request's certificate alone; kSigned follows with_signature alone.
  f.flags = static_cast<std::uint8_t>((with_signature ? ContainerFlags::kSigned : 0) |
                                      (request.certificate ? ContainerFlags::kCert : 0));
  // A nonce supplied by the caller is used as given; otherwise the nonce comes from the OS random
  // source.
  if (fixed_nonce) {
    f.nonce = *fixed_nonce;
  } else {
    QUVAR_CHECK(map_error(os_random(f.nonce), CryptoError::io));
  }
  // Tier 3 for PQ3 and tier 5 for every other suite.
  f.security_tier = suite == SuiteId::PQ3 ? 3 : 5;
  f.suite_id = crypto::suite_number(suite);
  f.cert_type = 0;
  // Fits in 32 bits because plaintext_length was bounded by max_plaintext_length above.
  f.payload_length = static_cast<std::uint32_t>(plaintext_length + payload_overhead(request));
  if (request.sender_fingerprint) f.sender = *request.sender_fingerprint;
  f.recipient = request.recipient_fingerprint;

  Header header = build_header(f);
  // The keys depend on the header with its tag still zero, so changing any header field changes
  // the keys. The shared secret is wiped as soon as the keys exist.
  const crypto::ContainerKeys keys = crypto::derive_container_keys(enc.shared_secret, header);
  enc.shared_secret.wipe();
  QUVAR_TRY(Bytes tag, header_tag(keys, f.nonce, header));
  if (tag.size() != kTagLen) return Err{CryptoError::crypto("header tag has the wrong length")};
  // The tag must be in place before the encryptor is created, because the payload's associated
  // data is the full header including its tag. open_keys copies the parsed tag back into its
  // header for the same reason.
  std::copy(tag.begin(), tag.end(), layout::kAuthTag.at(header.data()));

  QUVAR_TRY(crypto::AeadStream aead, crypto::AeadStream::encryptor(keys.enc_key, f.nonce, header));
  auto state = std::make_unique<ContainerSealer::State>(std::move(aead));
  state->out = &out;
  state->expected = plaintext_length;
  state->with_signature = with_signature;
  state->certificate = request.certificate;
  // pending holds the header, the 4-byte KEM ciphertext length and the KEM ciphertext, in file
  // order.
  state->pending.reserve(kContainerMinLen + kem_ct.size());
  state->pending.insert(state->pending.end(), header.begin(), header.end());
  detail::append_be32(state->pending, static_cast<std::uint32_t>(kem_ct.size()));
  state->pending.insert(state->pending.end(), kem_ct.begin(), kem_ct.end());
  state->kem_ct_len = static_cast<std::uint32_t>(kem_ct.size());
  if (envelope_applies(request)) {
    const std::uint8_t n = request.section_count;
    // Accepts 1 to kMteMaxSections sections. A count of 0 would also divide by zero in place().
    if (n == 0 || n > kMteMaxSections) {
      return Err{CryptoError::crypto(CryptoError::mte_reconstruction_failed().message())};
    }
    state->envelope = true;
    state->section_count = n;
    state->policy_id = request.policy_id;
    state->binding_fingerprint = request.binding_fingerprint;
    // The seed is copied into a secret array because finish needs it after the request may be
    // gone.
    state->decoding_seed.emplace();
    std::copy(request.decoding_seed->begin(), request.decoding_seed->end(),
              state->decoding_seed->data());
    // The envelope carries the whole GCM output: the plaintext length plus the 16-byte tag. The
    // seed decides where each section is stored.
    state->ct_length = plaintext_length + kTagLen;
    state->section_offsets = mte_section_offsets(state->ct_length, *request.decoding_seed, n);
    state->envelope_bytes.resize(mte_envelope_overhead(n) + state->ct_length);
  }
  return ContainerSealer(std::move(state));
}

Result<Bytes, CryptoError> seal_container_with_nonce(SealRequest request,
                                                     const std::optional<AeadNonce>& fixed_nonce) {
  Bytes out;
  MemorySink sink(out);
  // One begin and one update cover the whole plaintext. Whether request.signature is present
  // decides the SIGNED flag.
  QUVAR_TRY(ContainerSealer sealer, begin_seal(request, request.plaintext.size(),
                                               request.signature.has_value(), sink, fixed_nonce));
  std::uint64_t tail = 0;
  if (request.certificate) tail += request.certificate->size();
  if (request.signature) tail += request.signature->size();
  // The 4 bytes are the certificate length prefix, written only when both a certificate and a
  // signature are present.
  if (request.certificate && request.signature) tail += 4;
  out.reserve(kContainerMinLen + kMaxKemCtLen + request.plaintext.size() +
              payload_overhead(request) + tail);
  QUVAR_CHECK(sealer.update(request.plaintext));
  std::optional<ByteView> signature;
  if (request.signature) signature = ByteView(*request.signature);
  QUVAR_CHECK(sealer.finish(signature));
  // The reservation assumed the largest KEM ciphertext, so the unused capacity is released.
  out.shrink_to_fit();
  return out;
}

}  // namespace detail

Result<ContainerSealer, CryptoError> ContainerSealer::begin(const SealRequest& request,
                                                            std::uint64_t plaintext_length,
                                                            bool with_signature, ByteSink& out) {
  return detail::begin_seal(request, plaintext_length, with_signature, out, std::nullopt);
}

// Encrypts in the caller's buffer, overwriting the plaintext with ciphertext, so no scratch copy
// is made.
Result<void, CryptoError> ContainerSealer::update_in_place(std::span<std::uint8_t> plaintext) {
  State& s = *state_;
  // expected - received cannot wrap, because received never exceeds expected.
  if (plaintext.size() > s.expected - s.received) {
    return Err{CryptoError::invalid_argument("more plaintext than announced")};
  }
  s.received += plaintext.size();
  QUVAR_CHECK(s.aead.update(plaintext.data(), plaintext.data(), plaintext.size()));
  return s.push_ciphertext(plaintext.data(), plaintext.size());
}

Result<void, CryptoError> ContainerSealer::update(ByteView plaintext) {
  State& s = *state_;
  if (plaintext.size() > s.expected - s.received) {
    return Err{CryptoError::invalid_argument("more plaintext than announced")};
  }
  s.received += plaintext.size();
  for (std::size_t off = 0; off < plaintext.size();) {
    // Works in chunks of at most kStreamChunkLen through scratch, so the extra memory stays
    // bounded whatever the input size.
    const std::size_t n = std::min(plaintext.size() - off, kStreamChunkLen);
    if (s.scratch.size() < n) s.scratch.resize(n);
    QUVAR_CHECK(s.aead.update(plaintext.data() + off, s.scratch.data(), n));
    QUVAR_CHECK(s.push_ciphertext(s.scratch.data(), n));
    off += n;
  }
  return {};
}

Result<std::uint64_t, CryptoError> ContainerSealer::finish(std::optional<ByteView> signature) {
  State& s = *state_;
  // Both checks run before the tag is produced. A short stream or a flag mismatch makes finish
  // fail before the tag, envelope or tail is sent.
  if (s.received != s.expected) {
    return Err{CryptoError::invalid_argument("less plaintext than announced")};
  }
  // The SIGNED flag was fixed in the header at begin. A signature that disagrees with it would
  // make the tail unreadable.
  if (signature.has_value() != s.with_signature) {
    return Err{CryptoError::invalid_argument("the signature does not match the SIGNED flag")};
  }
  QUVAR_TRY(const auto tag, s.aead.finish_encrypt());
  QUVAR_CHECK(s.push_ciphertext(tag.data(), tag.size()));
  std::uint64_t payload = s.expected + kTagLen;
  if (s.envelope) {
    // Only the first 32 bytes of the seed are passed to the front.
    fill_mte_front(s.envelope_bytes, s.decoding_seed->view().first<32>(),
                   s.binding_fingerprint.view(), s.section_count, s.policy_id);
    QUVAR_CHECK(s.emit(s.envelope_bytes));
    payload = s.envelope_bytes.size();
    Bytes().swap(s.envelope_bytes);
  } else {
    // Flushes the pending header, so even a zero-length plaintext writes its header and KEM
    // ciphertext.
    QUVAR_CHECK(s.emit({}));
  }

  std::uint64_t tail = 0;
  // A certificate without a signature is written without a length prefix; the parser then takes
  // the whole tail as the certificate.
  if (s.certificate && signature) {
    std::uint8_t len[4];
    detail::put_be32(len, static_cast<std::uint32_t>(s.certificate->size()));
    QUVAR_CHECK(s.emit(ByteView(len, 4)));
    tail += 4;
  }
  if (s.certificate) {
    QUVAR_CHECK(s.emit(*s.certificate));
    tail += s.certificate->size();
  }
  if (signature) {
    QUVAR_CHECK(s.emit(*signature));
    tail += signature->size();
  }
  // The total number of bytes sent to the sink: the fixed part, the KEM ciphertext, the payload
  // and the tail.
  return kContainerMinLen + std::uint64_t{s.kem_ct_len} + payload + tail;
}

Result<Bytes, CryptoError> seal_container(SealRequest request) {
  return detail::seal_container_with_nonce(std::move(request), std::nullopt);
}

// Uses no keys: it checks only the structure, the lengths and the KEM ciphertext digest.
Result<ParsedContainer, CryptoError> parse_container_source(ByteSource& source) {
  const auto read_failed = [] {
    return Err{CryptoError::io(IoError::other("failed to read the container"))};
  };
  // All arithmetic on lengths the container claims is 64-bit and checked against `length`.
  const std::uint64_t length = source.size();
  // Checking the minimum length first lets the whole fixed part be read with one read_at.
  if (length < kContainerMinLen) {
    return malformed(fmt::format("too short: {} bytes (minimum {})", length, kContainerMinLen));
  }
  std::uint8_t d[kContainerMinLen];
  if (!source.read_at(0, d, kContainerMinLen)) return read_failed();
  using namespace layout;
  if (std::memcmp(kMagic.at(d), kMagicBytes, kMagic.length) != 0) {
    return malformed("bad magic bytes");
  }
  if (std::memcmp(kQuvc.at(d), kQuvcBytes, kQuvc.length) != 0) {
    return malformed(fmt::format("QUVC marker missing at offset 0x{:02x}", kQuvc.offset));
  }
  const std::uint32_t kem_ct_len = detail::be32_at(kKemCtLen.at(d));
  // The claimed length is bounded before it is used for any allocation or arithmetic.
  if (kem_ct_len > kMaxKemCtLen) {
    return malformed(fmt::format("kem_ct_len {} exceeds maximum {}", kem_ct_len, kMaxKemCtLen));
  }
  // Computed in 64 bits, so adding the 32-bit payload_length below cannot overflow.
  const std::uint64_t kem_end = kContainerMinLen + std::uint64_t{kem_ct_len};
  if (length < kem_end) return malformed("truncated: not enough bytes for KEM ciphertext");

  ParsedContainer p;
  p.kem_ciphertext.resize(kem_ct_len);
  if (!source.read_at(kContainerMinLen, p.kem_ciphertext.data(), kem_ct_len)) return read_failed();
  std::memcpy(p.kem_ct_digest.data(), kKemCtDigest.at(d), kKemCtDigest.length);
  // A replaced KEM ciphertext is rejected here, before any decapsulation.
  if (!ct_equal(detail::sha3_256(p.kem_ciphertext), p.kem_ct_digest)) {
    return malformed("KEM ciphertext digest mismatch");
  }
  const std::uint32_t payload_length = detail::be32_at(kPayloadLength.at(d));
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
  p.payload_offset = kem_end;
  std::memcpy(p.sender_fingerprint.data(), kSender.at(d), kSender.length);
  std::memcpy(p.recipient_fingerprint.data(), kRecipient.at(d), kRecipient.length);
  std::memcpy(p.nonce.data(), kNonce.at(d), kNonce.length);
  std::memcpy(p.header_auth_tag.data(), kAuthTag.at(d), kAuthTag.length);
  p.kem_ct_len = kem_ct_len;

  const bool has_sig = (p.flags & ContainerFlags::kSigned) != 0;
  const bool has_cert = (p.flags & ContainerFlags::kCert) != 0;
  // Everything after the payload. It cannot be negative, because length >= payload_end was checked
  // above.
  const std::uint64_t tail_len = length - payload_end;
  // Without either flag, no trailing byte is allowed.
  if (!has_sig && !has_cert) {
    if (tail_len != 0) {
      return malformed(
          fmt::format("unexpected trailing {} bytes (no CERT/SIGNED flags)", tail_len));
    }
    return p;
  }
  Bytes tail(static_cast<std::size_t>(tail_len));
  if (!source.read_at(payload_end, tail.data(), tail.size())) return read_failed();
  if (has_sig && has_cert) {
    if (tail.size() < 4) return malformed("truncated cert/sig tail");
    const std::uint64_t cert_len = detail::be32_at(tail.data());
    // Compares against tail.size() - 4 so that 4 + cert_len cannot overflow. For example, a
    // 10-byte tail with cert_len 6 gives the certificate as bytes 4–9 and an empty signature.
    if (tail.size() - 4 < cert_len) return malformed("truncated certificate in tail");
    const ByteView cert = ByteView(tail).subspan(4, cert_len);
    const ByteView sig = ByteView(tail).subspan(4 + cert_len);
    p.certificate.emplace(cert.begin(), cert.end());
    p.signature.emplace(sig.begin(), sig.end());
  } else if (has_cert) {
    // With a single flag, the whole tail is that one item and has no length prefix.
    p.certificate = std::move(tail);
  } else {
    p.signature = std::move(tail);
  }
  return p;
}

Result<ParsedContainer, CryptoError> parse_container(ByteView data) {
  MemorySource source(data);
  QUVAR_TRY(ParsedContainer p, parse_container_source(source));
  // Within bounds, because parsing checked that length >= payload_offset + payload_length.
  const ByteView payload = data.subspan(p.payload_offset, p.payload_length);
  p.payload.assign(payload.begin(), payload.end());
  return p;
}

namespace {

// The derived keys and the full header, kept together for the one-shot and the streamed open.
struct OpenKeys {
  crypto::ContainerKeys keys;
  Header header;  // complete, with the parsed tag: the payload's associated data
};

// Steps 1 to 5 of opening: decapsulation, the rebuilt header and its tag.
Result<OpenKeys, CryptoError> open_keys(const ParsedContainer& parsed, const OpenRequest& request) {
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
  // A failed decapsulation looks the same as a wrong tag.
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
  // build_header is called twice: once for key derivation from the zero-tag header, and once for
  // the stored copy that receives the tag.
  OpenKeys out{crypto::derive_container_keys(shared_secret, build_header(f)), build_header(f)};
  shared_secret.wipe();
  auto tag = header_tag(out.keys, f.nonce, out.header);
  // The recomputed tag is compared in constant time with the tag read from the container.
  if (!tag.ok() || !ct_equal(*tag, parsed.header_auth_tag)) return fail();
  std::copy(parsed.header_auth_tag.begin(), parsed.header_auth_tag.end(),
            layout::kAuthTag.at(out.header.data()));
  return out;
}

bool is_mte(const ParsedContainer& parsed) {
  // Decided by the suite number alone; whether a seed was used is not stored in the container.
  return parsed.suite_id == crypto::suite_number(SuiteId::MtePq5);
}

OpenedMessage describe(const ParsedContainer& parsed, std::uint64_t payload_size) {
  OpenedMessage m;
  m.sender_fingerprint = parsed.sender_fingerprint;
  m.recipient_fingerprint = parsed.recipient_fingerprint;
  std::uint64_t tail = 0;
  if (parsed.certificate) tail += parsed.certificate->size();
  if (parsed.signature) tail += parsed.signature->size();
  if (parsed.certificate && parsed.signature) tail += 4;
  // For example, a fixed part F, a 1000-byte KEM ciphertext, a 1016-byte payload and a certificate
  // plus signature of 300 bytes give F + 1000 + 1016 + 304.
  m.total_size =
      kContainerMinLen + std::uint64_t{parsed.kem_ciphertext.size()} + payload_size + tail;
  m.payload_length = parsed.payload_length;
  m.suite_id = parsed.suite_id;
  m.is_signed = (parsed.flags & ContainerFlags::kSigned) != 0;
  m.has_certificate = (parsed.flags & ContainerFlags::kCert) != 0;
  return m;
}

}  // namespace

Result<OpenedMessage, CryptoError> open_container(const ParsedContainer& parsed,
                                                  const OpenRequest& request) {
  const auto fail = [] { return Err{CryptoError::authentication_failed()}; };
  QUVAR_TRY(const OpenKeys k, open_keys(parsed, request));

  std::optional<Bytes> unwrapped;
  ByteView ciphertext = parsed.payload;
  if (is_mte(parsed)) {
    // An MTE container opened without tau fails in the same way as a wrong key.
    if (!request.tau) return fail();
    auto env =
        open_mte_envelope(parsed.payload, request.tau->decoding_seed, request.tau->key_fingerprint);
    if (!env.ok()) return fail();
    unwrapped = std::move(env).value();
    ciphertext = *unwrapped;
  }

  // The associated data is the full header including its tag, as it was for sealing.
  auto plain = crypto::aead_decrypt(k.keys.enc_key, parsed.nonce, ciphertext, k.header);
  if (!plain.ok()) return fail();
  // The suite is checked only after decryption succeeds. The plaintext is wiped before the
  // unsupported-suite error is returned.
  if (!crypto::suite_from_number(parsed.suite_id)) {
    wipe_container(plain.value());
    return Err{CryptoError::unsupported_suite(parsed.suite_id)};
  }

  OpenedMessage m = describe(parsed, parsed.payload.size());
  m.plaintext = std::move(plain).value();
  return m;
}

Result<OpenedMessage, CryptoError> open_container_stream(
    const ParsedContainer& parsed, const OpenRequest& request, ByteSource& source, ByteSink& out,
    const std::function<void(ByteView)>& observe, std::size_t chunk) {
  const auto fail = [] { return Err{CryptoError::authentication_failed()}; };
  const auto read_failed = [] {
    return Err{CryptoError::io(IoError::other("failed to read the container"))};
  };
  // A chunk size of 0 would give an empty buffer, and the loop below would never advance.
  if (chunk == 0) return Err{CryptoError::invalid_argument("chunk size 0")};
  QUVAR_TRY(const OpenKeys k, open_keys(parsed, request));

  // The ciphertext as pieces in order: views into the envelope for MTE-PQ5, else the payload
  // range of the source.
  Bytes envelope;
  std::vector<ByteView> sections;
  if (is_mte(parsed)) {
    if (!request.tau) return fail();
    // The whole envelope is read into memory. sections holds views into it, so envelope must
    // outlive them.
    envelope.resize(parsed.payload_length);
    if (!source.read_at(parsed.payload_offset, envelope.data(), envelope.size()))
      return read_failed();
    auto cut = mte_sections_in_cut_order(envelope, request.tau->decoding_seed,
                                         request.tau->key_fingerprint);
    if (!cut.ok()) return fail();
    sections = std::move(cut).value();
  }
  std::uint64_t ct_total = parsed.payload_length;
  if (!sections.empty()) {
    ct_total = 0;
    for (ByteView v : sections) ct_total += v.size();
  }
  // Fewer than 16 bytes cannot even hold the GCM tag.
  if (ct_total < kTagLen) return fail();
  const std::uint64_t body = ct_total - kTagLen;

  auto decrypt = crypto::AeadStream::decryptor(k.keys.enc_key, parsed.nonce, k.header);
  if (!decrypt.ok()) return fail();
  crypto::AeadStream aead = std::move(decrypt).value();
  // The buffer is min(chunk, body), and at least 1 byte. For example, a chunk of 65536 with a body
  // of 100 gives a 100-byte buffer.
  Bytes buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max(body, std::uint64_t{1}))));
  std::array<std::uint8_t, kTagLen> tag{};

  // Reads ciphertext bytes [pos, pos + n) of the whole ciphertext into dst.
  std::size_t section = 0;
  std::uint64_t section_start = 0;
  // section and section_start persist between calls and only move forward. This works because
  // positions are requested in increasing order: the body chunks, then the tag at body.
  auto read_ct = [&](std::uint64_t pos, std::uint8_t* dst, std::size_t n) -> bool {
    if (sections.empty()) return source.read_at(parsed.payload_offset + pos, dst, n);
    while (n > 0) {
      // Skips every section that ends at or before pos, including empty sections.
      while (pos >= section_start + sections[section].size()) {
        section_start += sections[section].size();
        ++section;
      }
      const std::uint64_t within = pos - section_start;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, sections[section].size() - within));
      std::memcpy(dst, sections[section].data() + within, take);
      dst += take;
      pos += take;
      n -= take;
    }
    return true;
  };

  // Each piece is decrypted in place, passed to observe, then written to out. The GCM tag is
  // checked only after the last piece.
  for (std::uint64_t pos = 0; pos < body;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body - pos));
    if (!read_ct(pos, buffer.data(), n)) return read_failed();
    if (!aead.update(buffer.data(), buffer.data(), n).ok()) return fail();
    const ByteView piece(buffer.data(), n);
    if (observe) observe(piece);
    if (!out.write(piece)) {
      // The plaintext left in the buffer is wiped on a write failure, as it is after the loop.
      wipe_container(buffer);
      return Err{CryptoError::io(IoError::other("failed to write the plaintext"))};
    }
    pos += n;
  }
  wipe_container(buffer);
  // The tag is the last 16 bytes of the ciphertext, read through the same sections as the body.
  if (!read_ct(body, tag.data(), kTagLen)) return read_failed();
  if (!aead.finish_decrypt(tag).ok()) return fail();
  if (!crypto::suite_from_number(parsed.suite_id)) {
    return Err{CryptoError::unsupported_suite(parsed.suite_id)};
  }
  // The stored payload length is used here, because the payload bytes were never loaded into
  // parsed.
  return describe(parsed, parsed.payload_length);
}

}  // namespace quvar::format
