/*
 * Seals plaintext into a container, either streamed through ContainerSealer or in one call through
 * seal_container. begin_seal checks sizes, encapsulates a KEM key and builds the header. It then
 * derives keys from the shared secret and that header, stamps the header tag in and sets up the
 * AEAD encryptor. Callers must pass exactly the announced plaintext through update or
 * update_in_place, then call finish once to append the tag, any envelope and the certificate and
 * signature tail. The header and KEM ciphertext wait in State::pending until the first output.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "container_header.hpp"
#include "container_internal.hpp"
#include "container_layout.hpp"
#include "container_sha3.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format {
namespace {

using crypto::AeadNonce;
using crypto::CryptoError;
using crypto::SuiteId;
using detail::build_header;
using detail::Header;
using detail::header_tag;
using detail::HeaderFields;
using detail::kTagLen;

// The payload grows by the AEAD tag and, when the envelope applies, by the envelope's overhead for
// the requested section count.
std::uint64_t payload_overhead(const SealRequest& r) {
  return kTagLen + (envelope_applies(r) ? mte_envelope_overhead(r.section_count) : 0);
}

}  // namespace

// Both conditions are needed; without a decoding seed, an MtePq5 container is sealed with a plain
// AEAD payload.
bool envelope_applies(const SealRequest& request) {
  return request.suite_id == SuiteId::MtePq5 && request.decoding_seed.has_value();
}

std::uint64_t max_plaintext_length(const SealRequest& request) {
  // Subtracting the overhead first keeps plaintext plus overhead within the 32-bit payload length
  // field.
  return kMaxPayloadLength - payload_overhead(request);
}

// Holds the sealer's state behind a pointer so that ContainerSealer stays movable. out is borrowed
// and must outlive the sealer.
struct ContainerSealer::State {
  ByteSink* out = nullptr;
  // Header, kem_ct_len and KEM ciphertext: held until the first payload byte goes out.
  Bytes pending;
  crypto::AeadStream aead;
  std::uint64_t expected = 0;  // plaintext bytes announced
  // Never exceeds expected, because both update methods check against the difference before adding
  // to it.
  std::uint64_t received = 0;
  bool with_signature = false;
  std::optional<Bytes> certificate;
  // A reused output buffer for update, grown to at most kStreamChunkLen bytes.
  Bytes scratch;
  // The envelope is built in one buffer: sections at their stored places, the front last.
  bool envelope = false;
  Bytes envelope_bytes;
  std::vector<std::uint64_t> section_offsets;
  std::optional<SecretArray<32>> decoding_seed;
  Fingerprint binding_fingerprint{};
  std::uint8_t section_count = 0;
  std::uint8_t policy_id = 0;
  // ct_length is the plaintext plus the tag, and ct_placed counts how much of it place has stored
  // so far.
  std::uint64_t ct_length = 0;
  std::uint64_t ct_placed = 0;
  std::uint32_t kem_ct_len = 0;

  explicit State(crypto::AeadStream a) : aead(std::move(a)) {}

  // The pending prefix goes out before the first bytes, and swapping with an empty buffer frees it
  // so that later calls skip it. An empty view writes nothing more, which lets finish call
  // emit({}) to flush only the prefix.
  Result<void, CryptoError> emit(ByteView bytes) {
    if (!pending.empty()) {
      if (!out->write(pending)) return sink_failed();
      Bytes().swap(pending);
    }
    if (!bytes.empty() && !out->write(bytes)) return sink_failed();
    return {};
  }

  static Err<CryptoError> sink_failed() {
    return Err{CryptoError::io(IoError::other("failed to write the container"))};
  }

  // Ciphertext bytes in cut order go to their sections' stored places.
  void place(const std::uint8_t* data, std::size_t n) {
    // Sections are cut into q-byte pieces, and the index is clamped so that the remainder falls
    // into the last section. For ct_length 10 and 3 sections, q is 3: bytes 0..2 go to section 0
    // and bytes 3..5 to section 1. With 9 bytes placed, 9 / 3 = 3 clamps to 2, and within is 9 - 6
    // = 3.
    const std::uint64_t q = ct_length / section_count;
    while (n > 0) {
      // When the ciphertext is shorter than the section count, q is 0, every byte goes to the last
      // section and within is simply ct_placed.
      std::size_t i = q == 0 ? section_count - 1u
                             : static_cast<std::size_t>(
                                   std::min<std::uint64_t>(ct_placed / q, section_count - 1u));
      const std::uint64_t within = ct_placed - i * q;
      // take stops at the end of the current section, so a write that crosses a cut continues at
      // the next section's stored offset on the next pass.
      const std::uint64_t room = mte_cut_length(ct_length, section_count, i) - within;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
      // section_offsets[i] is where section i is stored inside envelope_bytes, which begin_seal
      // sized to the overhead plus ct_length.
      std::memcpy(envelope_bytes.data() + section_offsets[i] + within, data, take);
      ct_placed += take;
      data += take;
      n -= take;
    }
  }

  Result<void, CryptoError> push_ciphertext(const std::uint8_t* data, std::size_t n) {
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
  if (request.provider == nullptr) {
    return Err{CryptoError::invalid_argument("no provider given for sealing")};
  }
  // A payload that does not fit the 32-bit length field would make a container that can never
  // be read: refuse it before any key material exists.
  const std::uint64_t max_plaintext = max_plaintext_length(request);
  if (plaintext_length > max_plaintext) {
    return Err{CryptoError::file_too_large(plaintext_length, max_plaintext)};
  }
  // The certificate length is written as a 4-byte prefix only when there is a signature, so only
  // then must it fit in 32 bits.
  if (with_signature && request.certificate &&
      request.certificate->size() > std::uint64_t{0xFFFFFFFFu}) {
    return Err{CryptoError::file_too_large(request.certificate->size(), 0xFFFFFFFFu)};
  }

  const SuiteId suite = request.suite_id;
  QUVAR_TRY(provider::Encapsulated enc,
            request.provider->kem_encapsulate(suite, request.recipient_kem_public_key));
  const Bytes& kem_ct = enc.ciphertext;
  // The parser rejects a kem_ct_len above kMaxKemCtLen, so a longer ciphertext would produce a
  // container that cannot be read.
  if (kem_ct.size() > kMaxKemCtLen) {
    return Err{CryptoError::crypto("KEM ciphertext too long for a container")};
  }

  HeaderFields f;
  f.kem_ct_digest = detail::sha3_256(kem_ct);
  // CERT follows whether a certificate is present, and SIGNED follows with_signature. finish later
  // requires the signature it is given to match the SIGNED flag.
  f.flags = static_cast<std::uint8_t>((with_signature ? ContainerFlags::kSigned : 0) |
                                      (request.certificate ? ContainerFlags::kCert : 0));
  // A supplied nonce is used as it is. Otherwise the nonce comes from the OS random source, and a
  // failure there is mapped to an IO error.
  if (fixed_nonce) {
    f.nonce = *fixed_nonce;
  } else {
    QUVAR_CHECK(map_error(os_random(f.nonce), CryptoError::io));
  }
  // PQ3 gets tier 3, and every other suite gets tier 5.
  f.security_tier = suite == SuiteId::PQ3 ? 3 : 5;
  f.suite_id = crypto::suite_number(suite);
  f.cert_type = 0;
  // Cannot truncate, because plaintext_length was bounded by max_plaintext_length, which leaves
  // room for this overhead.
  f.payload_length = static_cast<std::uint32_t>(plaintext_length + payload_overhead(request));
  if (request.sender_fingerprint) f.sender = *request.sender_fingerprint;
  f.recipient = request.recipient_fingerprint;

  Header header = build_header(f);
  // The keys depend on the whole header. The shared secret is wiped right after derivation, so
  // nothing past this point can use it.
  const crypto::ContainerKeys keys = crypto::derive_container_keys(enc.shared_secret, header);
  enc.shared_secret.wipe();
  QUVAR_TRY(Bytes tag, header_tag(keys, f.nonce, header));
  if (tag.size() != kTagLen) return Err{CryptoError::crypto("header tag has the wrong length")};
  // The tag is written into the header only after the keys were derived from it. The AEAD
  // encryptor below receives the header with the tag in place.
  std::copy(tag.begin(), tag.end(), layout::kAuthTag.at(header.data()));

  QUVAR_TRY(crypto::AeadStream aead, crypto::AeadStream::encryptor(keys.enc_key, f.nonce, header));
  auto state = std::make_unique<ContainerSealer::State>(std::move(aead));
  state->out = &out;
  state->expected = plaintext_length;
  state->with_signature = with_signature;
  state->certificate = request.certificate;
  // The reservation covers the header, the 4-byte length and the KEM ciphertext that follow.
  state->pending.reserve(kContainerMinLen + kem_ct.size());
  state->pending.insert(state->pending.end(), header.begin(), header.end());
  detail::append_be32(state->pending, static_cast<std::uint32_t>(kem_ct.size()));
  state->pending.insert(state->pending.end(), kem_ct.begin(), kem_ct.end());
  state->kem_ct_len = static_cast<std::uint32_t>(kem_ct.size());
  if (envelope_applies(request)) {
    const std::uint8_t n = request.section_count;
    // place divides by the section count, so 0 is refused here, as is any count above
    // kMteMaxSections, before any output is written.
    if (n == 0 || n > kMteMaxSections) {
      return Err{CryptoError::crypto(CryptoError::mte_reconstruction_failed().message())};
    }
    state->envelope = true;
    state->section_count = n;
    state->policy_id = request.policy_id;
    state->binding_fingerprint = request.binding_fingerprint;
    state->decoding_seed.emplace();
    std::copy(request.decoding_seed->begin(), request.decoding_seed->end(),
              state->decoding_seed->data());
    // The envelope receives the whole AEAD output, tag included, so its buffer holds the overhead
    // plus the plaintext plus the tag.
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
  QUVAR_TRY(ContainerSealer sealer, begin_seal(request, request.plaintext.size(),
                                               request.signature.has_value(), sink, fixed_nonce));
  // The tail size follows finish's output: the certificate, the signature, and the 4-byte prefix
  // when both are present.
  std::uint64_t tail = 0;
  if (request.certificate) tail += request.certificate->size();
  if (request.signature) tail += request.signature->size();
  if (request.certificate && request.signature) tail += 4;
  // Using kMaxKemCtLen instead of the real ciphertext length gives an upper bound, so the sink
  // never has to reallocate. shrink_to_fit releases the excess afterwards.
  out.reserve(kContainerMinLen + kMaxKemCtLen + request.plaintext.size() +
              payload_overhead(request) + tail);
  QUVAR_CHECK(sealer.update(request.plaintext));
  std::optional<ByteView> signature;
  if (request.signature) signature = ByteView(*request.signature);
  QUVAR_CHECK(sealer.finish(signature));
  out.shrink_to_fit();
  return out;
}

}  // namespace detail

Result<ContainerSealer, CryptoError> ContainerSealer::begin(const SealRequest& request,
                                                            std::uint64_t plaintext_length,
                                                            bool with_signature, ByteSink& out) {
  return detail::begin_seal(request, plaintext_length, with_signature, out, std::nullopt);
}

// Encrypts the caller's buffer in place, so the plaintext there is overwritten with ciphertext.
Result<void, CryptoError> ContainerSealer::update_in_place(std::span<std::uint8_t> plaintext) {
  State& s = *state_;
  // received never exceeds expected, so this subtraction cannot underflow, and the count is
  // updated only after the check passes.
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
    // Encrypts at most kStreamChunkLen bytes at a time into scratch. This leaves the caller's
    // bytes untouched and bounds the extra memory used.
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
  // A short stream is caught only here; update refuses only input longer than announced.
  if (s.received != s.expected) {
    return Err{CryptoError::invalid_argument("less plaintext than announced")};
  }
  if (signature.has_value() != s.with_signature) {
    return Err{CryptoError::invalid_argument("the signature does not match the SIGNED flag")};
  }
  QUVAR_TRY(const auto tag, s.aead.finish_encrypt());
  // The tag counts as ciphertext, so in envelope mode it is placed like any other ciphertext byte.
  QUVAR_CHECK(s.push_ciphertext(tag.data(), tag.size()));
  std::uint64_t payload = s.expected + kTagLen;
  if (s.envelope) {
    // The envelope front is filled last, from the seed and the binding fingerprint. Only then is
    // the whole envelope written, with the pending prefix ahead of it.
    fill_mte_front(s.envelope_bytes, s.decoding_seed->view().first<32>(),
                   s.binding_fingerprint.view(), s.section_count, s.policy_id);
    QUVAR_CHECK(s.emit(s.envelope_bytes));
    // In envelope mode the payload length is the envelope's size, not the plaintext plus the tag.
    payload = s.envelope_bytes.size();
    Bytes().swap(s.envelope_bytes);
  } else {
    // Without an envelope, this writes the prefix if no ciphertext has gone out yet.
    QUVAR_CHECK(s.emit({}));
  }

  std::uint64_t tail = 0;
  // The length prefix, certificate and signature go out in the order that parse_container_source
  // splits them.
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
  // Returns the total number of bytes written: the prefix, the KEM ciphertext, the payload and the
  // tail.
  return kContainerMinLen + std::uint64_t{s.kem_ct_len} + payload + tail;
}

Result<Bytes, CryptoError> seal_container(SealRequest request) {
  return detail::seal_container_with_nonce(std::move(request), std::nullopt);
}

}  // namespace quvar::format
