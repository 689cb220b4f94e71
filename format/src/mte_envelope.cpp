/*
 * Builds and opens an envelope that splits a ciphertext into n nearly equal cuts and stores them
 * in an order derived from a decoding seed. The front holds the magic, version, suite bytes, cut
 * count, policy id, a SHA3-256 binding of key fingerprint, suite and seed, and the length of a
 * table. The table gives each stored section's 32-bit big-endian length and SHA3-256 digest.
 * derive_section_map turns the seed into the permutation used to lay sections out, and
 * mte_sections_in_cut_order inverts it after checking every length and digest. mte_section_offsets
 * and fill_mte_front serve callers who place the section bytes themselves and then write the
 * front.
 */
#include "quvar/format/mte_envelope.hpp"

#include <algorithm>
#include <numeric>

#include "container_internal.hpp"
#include "container_sha3.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/kdf.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;

constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'T', 'E'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kSuite[2] = {0x02, 0x00};
constexpr std::string_view kMapInfo = "QUVAR-MTE-DATUM-v1/section-map";

// Every parse failure returns this one error, so a wrong seed, a wrong key and damaged bytes all
// look alike to the caller.
Err<CryptoError> auth_failed() { return Err{CryptoError::authentication_failed()}; }

}  // namespace

SectionMap derive_section_map(View32 decoding_seed, std::size_t n) {
  if (n == 0) return {};
  // HKDF yields 8 bytes per section, which are read below as big-endian 64-bit sort keys.
  const SecretBytes okm = crypto::hkdf_sha256(decoding_seed, std::nullopt, as_bytes(kMapInfo), 8 * n);
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t k = 0;
    for (std::size_t b = 0; b < 8; ++b) k = k << 8 | okm[8 * i + b];
    keys[i] = k;
  }
  SectionMap map(n);
  std::iota(map.begin(), map.end(), std::size_t{0});
  // map[k] is the cut index stored in slot k. Example: keys [5, 9, 1] sort the indices into map
  // [2, 0, 1]. stable_sort puts lower indices first on equal keys, so the same seed always gives
  // the same map.
  std::stable_sort(map.begin(), map.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  secure_wipe(keys.data(), keys.size() * sizeof(keys[0]));
  return map;
}

std::vector<std::size_t> invert_section_map(const SectionMap& map) {
  std::vector<std::size_t> inverse(map.size(), 0);
  for (std::size_t k = 0; k < map.size(); ++k) {
    // Out-of-range entries are ignored. inverse[c] is the slot holding cut c, so map [2, 0, 1]
    // gives [1, 2, 0].
    if (map[k] < inverse.size()) inverse[map[k]] = k;
  }
  return inverse;
}

Digest32 mte_binding_digest(View32 key_fingerprint, View32 decoding_seed) {
  return detail::sha3_256({key_fingerprint, ByteView(kSuite), decoding_seed});
}

Result<Bytes, CryptoError> seal_mte_envelope(ByteView ciphertext, View32 decoding_seed,
                                             View32 binding_fingerprint,
                                             std::uint8_t section_count, std::uint8_t policy_id) {
  const std::size_t n = section_count;
  // n must be from 1 to kMteMaxSections, and zero is refused before the division below.
  if (n == 0 || n > kMteMaxSections) return Err{CryptoError::mte_reconstruction_failed()};
  // Section lengths are 32-bit; sealing a container refuses such sizes long before this.
  constexpr std::uint64_t kMaxSection = 0xFFFFFFFFu;
  if (ciphertext.size() > kMaxSection) {
    return Err{CryptoError::file_too_large(ciphertext.size(), kMaxSection)};
  }

  const std::size_t len = ciphertext.size();
  const std::size_t q = len / n;
  auto section = [&](std::size_t i) {
    // Each cut is q bytes and the last one also takes the remainder: 10 bytes in 3 cuts gives 3, 3
    // and 4 bytes at offsets 0, 3 and 6.
    const std::size_t size = i + 1 == n ? len - (n - 1) * q : q;
    return ciphertext.subspan(i * q, size);
  };

  // The order is as secret as the seed it comes from.
  SectionMap map = derive_section_map(decoding_seed, n);
  const Digest32 binding = mte_binding_digest(binding_fingerprint, decoding_seed);

  Bytes out;
  out.reserve(mte_envelope_overhead(section_count) + len);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  out.push_back(kVersion);
  out.insert(out.end(), std::begin(kSuite), std::end(kSuite));
  out.push_back(section_count);
  out.push_back(policy_id);
  out.insert(out.end(), binding.begin(), binding.end());
  // table_length is written as two big-endian bytes, the same bytes 41 and 42 that are read back
  // when opening.
  const std::size_t table_length = kMteEntryLen * n;
  out.push_back(static_cast<std::uint8_t>(table_length >> 8));
  out.push_back(static_cast<std::uint8_t>(table_length));
  // The table and the section bytes both follow stored order, so entry k describes the k-th stored
  // section.
  for (std::size_t k = 0; k < n; ++k) {
    const ByteView s = section(map[k]);
    detail::append_be32(out, static_cast<std::uint32_t>(s.size()));
    const Digest32 d = detail::sha3_256(s);
    out.insert(out.end(), d.begin(), d.end());
  }
  for (std::size_t k = 0; k < n; ++k) {
    const ByteView s = section(map[k]);
    out.insert(out.end(), s.begin(), s.end());
  }
  wipe_container(map);
  return out;
}

Result<std::vector<ByteView>, CryptoError> mte_sections_in_cut_order(ByteView envelope,
                                                                      View32 decoding_seed,
                                                                      View32 key_fingerprint) {
  // Every size below is 64-bit and checked against what the input really holds.
  const std::uint64_t size = envelope.size();
  if (size < kMteFrontLen) return auth_failed();
  const std::uint8_t* e = envelope.data();
  if (!std::equal(std::begin(kMagic), std::end(kMagic), e)) return auth_failed();
  if (e[4] != kVersion) return auth_failed();
  if (e[5] != kSuite[0] || e[6] != kSuite[1]) return auth_failed();
  const std::size_t n = e[7];
  if (n == 0 || n > kMteMaxSections) return auth_failed();
  const Digest32 binding = mte_binding_digest(key_fingerprint, decoding_seed);
  // The binding is checked before the table, so a wrong seed or key fingerprint fails here.
  if (!ct_equal(binding, envelope.subspan(9, 32))) return auth_failed();
  const std::uint64_t table_length = std::uint64_t{e[41]} << 8 | e[42];
  if (table_length != kMteEntryLen * n) return auth_failed();
  if (size < kMteFrontLen + table_length) return auth_failed();

  std::vector<ByteView> stored(n);
  std::uint64_t pos = kMteFrontLen + table_length;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* entry = e + kMteFrontLen + kMteEntryLen * k;
    const std::uint64_t length = detail::be32_at(entry);
    // pos never exceeds size, so size - pos cannot wrap around. A length reaching past the end of
    // the input fails.
    if (length > size - pos) return auth_failed();
    const ByteView bytes = envelope.subspan(pos, length);
    if (!ct_equal(detail::sha3_256(bytes), ByteView(entry + 4, 32))) return auth_failed();
    stored[k] = bytes;
    pos += length;
  }
  // Any bytes left after the last section make the envelope invalid.
  if (pos != size) return auth_failed();

  SectionMap map = derive_section_map(decoding_seed, n);
  std::vector<std::size_t> inverse = invert_section_map(map);
  std::vector<ByteView> cut(n);
  // With map [2, 0, 1], cut 0 comes from slot 1, cut 1 from slot 2 and cut 2 from slot 0.
  for (std::size_t j = 0; j < n; ++j) cut[j] = stored[inverse[j]];
  wipe_container(map);
  wipe_container(inverse);
  return cut;
}

Result<Bytes, CryptoError> open_mte_envelope(ByteView envelope, View32 decoding_seed,
                                             View32 key_fingerprint) {
  // The returned views point into envelope, and their bytes are copied in cut order below.
  QUVAR_TRY(const std::vector<ByteView> sections,
            mte_sections_in_cut_order(envelope, decoding_seed, key_fingerprint));
  Bytes out;
  std::size_t total = 0;
  for (ByteView s : sections) total += s.size();
  out.reserve(total);
  for (ByteView s : sections) out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::uint64_t mte_cut_length(std::uint64_t length, std::uint8_t n, std::size_t i) {
  const std::uint64_t q = length / n;
  // This uses the same split rule as seal_mte_envelope's section lambda, so both compute identical
  // cut sizes.
  return i + 1 == n ? length - (n - 1) * q : q;
}

std::vector<std::uint64_t> mte_section_offsets(std::uint64_t length, View32 decoding_seed,
                                               std::uint8_t n) {
  // offsets is indexed by cut, not by slot, and walks the slots adding up positions after the
  // overhead. With map [2, 0, 1] and cuts of 3, 3 and 4 bytes, cut 2 starts at the overhead, cut 0
  // four bytes later and cut 1 seven bytes later.
  const SectionMap map = derive_section_map(decoding_seed, n);
  std::vector<std::uint64_t> offsets(n, 0);
  std::uint64_t pos = mte_envelope_overhead(n);
  for (std::size_t k = 0; k < n; ++k) {
    offsets[map[k]] = pos;
    pos += mte_cut_length(length, n, map[k]);
  }
  return offsets;
}

void fill_mte_front(std::span<std::uint8_t> envelope, View32 decoding_seed,
                    View32 binding_fingerprint, std::uint8_t n, std::uint8_t policy_id) {
  std::uint8_t* e = envelope.data();
  std::copy(std::begin(kMagic), std::end(kMagic), e);
  e[4] = kVersion;
  e[5] = kSuite[0];
  e[6] = kSuite[1];
  e[7] = n;
  e[8] = policy_id;
  const Digest32 binding = mte_binding_digest(binding_fingerprint, decoding_seed);
  std::copy(binding.begin(), binding.end(), e + 9);
  const std::size_t table_length = kMteEntryLen * n;
  e[41] = static_cast<std::uint8_t>(table_length >> 8);
  e[42] = static_cast<std::uint8_t>(table_length);
  const SectionMap map = derive_section_map(decoding_seed, n);
  // The payload length is whatever follows the overhead, so envelope must be sized to the overhead
  // plus the ciphertext length.
  const std::uint64_t length = envelope.size() - mte_envelope_overhead(n);
  std::uint64_t pos = mte_envelope_overhead(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t len = mte_cut_length(length, n, map[k]);
    std::uint8_t* entry = e + kMteFrontLen + kMteEntryLen * k;
    detail::put_be32(entry, static_cast<std::uint32_t>(len));
    // Digests are taken from bytes already in envelope, so every section must sit at its
    // mte_section_offsets position before this call.
    const Digest32 d = detail::sha3_256(envelope.subspan(pos, len));
    std::copy(d.begin(), d.end(), entry + 4);
    pos += len;
  }
}

}  // namespace quvar::format
