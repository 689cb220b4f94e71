#pragma once
// The MTE envelope of MTE-PQ5 containers: the AES-256-GCM output cut into sections stored in a
// secret order derived from the tau datum's decoding seed, behind a table of section lengths
// and SHA3-256 digests and a digest binding the envelope to the seed and a key fingerprint.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::format {

using Digest32 = std::array<std::uint8_t, 32>;
// A borrowed 32-byte value: a decoding seed or a fingerprint.
using View32 = std::span<const std::uint8_t, 32>;

inline constexpr std::size_t kMteFrontLen = 43;
inline constexpr std::size_t kMteEntryLen = 36;
inline constexpr std::uint8_t kMteMaxSections = 64;

// Bytes an envelope of n sections adds to the ciphertext it carries: 43 + 36 * n.
constexpr std::uint64_t mte_envelope_overhead(std::uint8_t n) {
  return kMteFrontLen + kMteEntryLen * std::uint64_t{n};
}

// Entry k is the cut-order index of the section stored at position k.
using SectionMap = std::vector<std::size_t>;

// Stable sort of the HKDF-expanded 64-bit keys of the seed; n must be at least 1.
SectionMap derive_section_map(View32 decoding_seed, std::size_t n);
// inverse[map[k]] == k.
std::vector<std::size_t> invert_section_map(const SectionMap& map);
// SHA3-256 of key fingerprint || 0x02 0x00 || decoding seed.
Digest32 mte_binding_digest(View32 key_fingerprint, View32 decoding_seed);

// MteReconstructionFailed for a section count outside 1..64.
Result<Bytes, crypto::CryptoError> seal_mte_envelope(ByteView ciphertext, View32 decoding_seed,
                                                     View32 binding_fingerprint,
                                                     std::uint8_t section_count,
                                                     std::uint8_t policy_id);
// The ciphertext in cut order; AuthenticationFailed for every defect, whatever it is.
Result<Bytes, crypto::CryptoError> open_mte_envelope(ByteView envelope, View32 decoding_seed,
                                                     View32 key_fingerprint);

// The envelope's sections in cut order (views into `envelope`), after every check
// open_mte_envelope makes; AuthenticationFailed for every defect.
Result<std::vector<ByteView>, crypto::CryptoError> mte_sections_in_cut_order(
    ByteView envelope, View32 decoding_seed, View32 key_fingerprint);

// Building an envelope in place, for a ciphertext written piece by piece: cut section i of a
// ciphertext of `length` bytes has mte_cut_length bytes and starts at offset i of
// mte_section_offsets inside the envelope (mte_envelope_overhead + length bytes in all). Once
// every section stands there, fill_mte_front writes the front and the table. n is 1..64.
std::uint64_t mte_cut_length(std::uint64_t length, std::uint8_t n, std::size_t i);
std::vector<std::uint64_t> mte_section_offsets(std::uint64_t length, View32 decoding_seed,
                                               std::uint8_t n);
void fill_mte_front(std::span<std::uint8_t> envelope, View32 decoding_seed,
                    View32 binding_fingerprint, std::uint8_t n, std::uint8_t policy_id);

}  // namespace quvar::format
