/*
 * Opens a parsed container, either all in memory or streamed from a byte source to a sink. Both
 * paths first go through open_keys, which decapsulates the KEM ciphertext, rebuilds the header,
 * derives the container keys from it and checks the header tag. For the MTE-PQ5 suite the payload
 * is an envelope that must be unwrapped with the request's tau before the AEAD sees it. Once the
 * payload decrypts, describe fills in the reported metadata. Most failures after the provider
 * check collapse into authentication_failed.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "container_header.hpp"
#include "container_layout.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using crypto::SuiteId;
using detail::build_header;
using detail::Header;
using detail::header_tag;
using detail::HeaderFields;
using detail::kTagLen;

// Result of the header stage; keys were derived from the zero-tag form of header, but header
// itself ends up holding the parsed tag.
struct OpenKeys {
  crypto::ContainerKeys keys;
  Header header;  // complete, with the parsed tag: the payload's associated data
};

// Steps 1 to 5 of opening: decapsulation, the rebuilt header and its tag.
Result<OpenKeys, CryptoError> open_keys(const ParsedContainer& parsed, const OpenRequest& request) {
  // A missing provider is a caller error, so it alone is reported as invalid_argument rather than
  // as an authentication failure.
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
  // The shared secret is only needed to derive the keys and is wiped right after, before the tag
  // is even checked.
  SecretBytes shared_secret = std::move(decap).value();

  // Every field comes from the parse, so any byte changed in transit yields a different header,
  // different keys and a tag mismatch.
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
  const Header header = build_header(f);
  // Key derivation binds the keys to the whole zero-tag header.
  OpenKeys out{crypto::derive_container_keys(shared_secret, header), header};
  shared_secret.wipe();
  auto tag = header_tag(out.keys, f.nonce, out.header);
  // A tag that fails to compute and a tag that differs take the same path.
  if (!tag.ok() || !ct_equal(*tag, parsed.header_auth_tag)) return fail();
  // The parsed tag, now proven equal, is written into the header so the payload is authenticated
  // against the complete header.
  std::copy(parsed.header_auth_tag.begin(), parsed.header_auth_tag.end(),
            layout::kAuthTag.at(out.header.data()));
  return out;
}

bool is_mte(const ParsedContainer& parsed) {
  return parsed.suite_id == crypto::suite_number(SuiteId::MtePq5);
}

// total_size is recomputed from the pieces: the fixed part, the KEM ciphertext, the payload and
// any certificate and signature. Four more bytes are counted only when both of those are present.
OpenedMessage describe(const ParsedContainer& parsed, std::uint64_t payload_size) {
  OpenedMessage m;
  m.sender_fingerprint = parsed.sender_fingerprint;
  m.recipient_fingerprint = parsed.recipient_fingerprint;
  std::uint64_t tail = 0;
  if (parsed.certificate) tail += parsed.certificate->size();
  if (parsed.signature) tail += parsed.signature->size();
  if (parsed.certificate && parsed.signature) tail += 4;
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
    // An MTE-PQ5 payload cannot be decrypted without tau, and its absence is not distinguished
    // from a bad envelope.
    if (!request.tau) return fail();
    auto env =
        open_mte_envelope(parsed.payload, request.tau->decoding_seed, request.tau->key_fingerprint);
    if (!env.ok()) return fail();
    unwrapped = std::move(env).value();
    // ciphertext views into unwrapped, which lives until the end of the function.
    ciphertext = *unwrapped;
  }

  auto plain = crypto::aead_decrypt(k.keys.enc_key, parsed.nonce, ciphertext, k.header);
  if (!plain.ok()) return fail();
  // The suite is checked only after decryption succeeds, and the decrypted plaintext is wiped
  // before the error returns.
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
  // A zero chunk would keep the read loop from ever advancing.
  if (chunk == 0) return Err{CryptoError::invalid_argument("chunk size 0")};
  QUVAR_TRY(const OpenKeys k, open_keys(parsed, request));

  // The ciphertext as pieces in order: views into the envelope for MTE-PQ5, else the payload
  // range of the source.
  Bytes envelope;
  std::vector<ByteView> sections;
  if (is_mte(parsed)) {
    if (!request.tau) return fail();
    // For MTE-PQ5 the whole envelope is read into memory; sections then view into it, so envelope
    // must outlive every read_ct call.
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
  // The last 16 ciphertext bytes are the payload tag, so anything shorter cannot be valid.
  if (ct_total < kTagLen) return fail();
  const std::uint64_t body = ct_total - kTagLen;

  auto decrypt = crypto::AeadStream::decryptor(k.keys.enc_key, parsed.nonce, k.header);
  if (!decrypt.ok()) return fail();
  crypto::AeadStream aead = std::move(decrypt).value();
  // Buffer is the chunk size but no larger than the body, and at least one byte; with chunk 65536
  // and body 100 it is 100 bytes, with body 0 it is 1.
  Bytes buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max(body, std::uint64_t{1}))));
  std::array<std::uint8_t, kTagLen> tag{};

  // Reads ciphertext bytes [pos, pos + n) of the whole ciphertext into dst.
  std::size_t section = 0;
  // section and section_start persist between calls and only move forward, so read_ct must be
  // called with non-decreasing pos.
  std::uint64_t section_start = 0;
  auto read_ct = [&](std::uint64_t pos, std::uint8_t* dst, std::size_t n) -> bool {
    if (sections.empty()) return source.read_at(parsed.payload_offset + pos, dst, n);
    while (n > 0) {
      // Skips whole sections that end at or before pos; with sections of 10 and 20 bytes and pos
      // 15, it moves to the second section at start 10 and reads from offset 5.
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

  for (std::uint64_t pos = 0; pos < body;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body - pos));
    if (!read_ct(pos, buffer.data(), n)) return read_failed();
    // Decrypts in place. Each piece reaches observe and out before the tag at the end is checked,
    // so a later failure leaves output already written that the tag never covered.
    if (!aead.update(buffer.data(), buffer.data(), n).ok()) return fail();
    const ByteView piece(buffer.data(), n);
    if (observe) observe(piece);
    if (!out.write(piece)) {
      wipe_container(buffer);
      return Err{CryptoError::io(IoError::other("failed to write the plaintext"))};
    }
    pos += n;
  }
  wipe_container(buffer);
  // The tag comes from the last 16 bytes of the ciphertext, right after the body, through the same
  // section walk.
  if (!read_ct(body, tag.data(), kTagLen)) return read_failed();
  if (!aead.finish_decrypt(tag).ok()) return fail();
  if (!crypto::suite_from_number(parsed.suite_id)) {
    return Err{CryptoError::unsupported_suite(parsed.suite_id)};
  }
  // The stream path sizes the payload by its declared length, since no payload bytes are held in
  // parsed.
  return describe(parsed, parsed.payload_length);
}

}  // namespace quvar::format
