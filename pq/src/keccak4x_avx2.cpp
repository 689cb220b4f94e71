// Four-way Keccak-f[1600]: lane i of the four states in one __m256i. AVX2 has no 64-bit
// rotation, so rotations are two shifts and an OR, except by 8 and 56 (one byte shuffle).
#include <immintrin.h>

#include <cstring>

#include "cpu_dispatch.hpp"
#include "keccak4x.hpp"
#include "keccak4x_round.hpp"
#include "keccak_rounds.hpp"

namespace quvar::pq {
namespace {

struct Avx2Ops {
  template <int N>
  static __m256i rotl(__m256i x) {
    if constexpr (N == 8) {
      return _mm256_shuffle_epi8(
          x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2, 3,
                              4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
    } else if constexpr (N == 56) {
      return _mm256_shuffle_epi8(
          x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5,
                              6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
    } else if constexpr (N == 1) {
      // x + x instead of a shift: additions run on more ports than shifts.
      return _mm256_or_si256(_mm256_add_epi64(x, x), _mm256_srli_epi64(x, 63));
    } else {
      return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
    }
  }
  static __m256i x(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
  static __m256i parity(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
    return x(x(x(a, b), x(c, d)), e);
  }
  static __m256i chi(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(b, _mm256_andnot_si256(c, d));
  }
};

}  // namespace

void keccak_f1600_x4_avx2(std::uint64_t s[100]) {
  keccak_f1600_x4_rounds<Avx2Ops>(s);
}

void keccak_f1600_x4(std::uint64_t s[100]) {
  if (use_avx512vl()) return keccak_f1600_x4_avx512vl(s);
  keccak_f1600_x4_avx2(s);
}

void keccak_f1600_bmi(std::uint64_t s[25]) {
  keccak_f1600_paired(s);
}

// The byte layout below relies on x86 being little-endian: byte b of lane i of sponge j is
// byte 8 * (4 * i + j) + b % 8 of the state.
void keccak_x4_absorb_seed(KeccakX4& k, std::size_t rate, std::uint8_t domain,
                           const std::uint8_t* seed, std::size_t seedlen,
                           const std::uint64_t suffix[4], std::size_t suffixlen) {
  auto* v = reinterpret_cast<__m256i*>(k.s);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 25; ++i) _mm256_store_si256(v + i, zero);
  const std::size_t words = seedlen / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, seed + 8 * i, 8);
    _mm256_store_si256(v + i, _mm256_set1_epi64x(static_cast<long long>(w)));
  }
  const std::uint64_t pad = std::uint64_t{domain} << (8 * suffixlen);
  for (int j = 0; j < 4; ++j) k.s[4 * words + j] = suffix[j] | pad;
  for (int j = 0; j < 4; ++j)
    k.s[4 * ((rate - 1) / 8) + j] ^= std::uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

void keccak_x4_squeeze_blocks(KeccakX4& k, std::size_t rate, std::uint8_t* const out[4],
                              std::size_t nblocks) {
  const std::size_t lanes = rate / 8;
  const auto* v = reinterpret_cast<const __m256i*>(k.s);
  for (std::size_t b = 0; b < nblocks; ++b) {
    keccak_f1600_x4(k.s);
    // Four lanes of the four sponges at a time, transposed: 32 output bytes per sponge.
    std::size_t i = 0;
    for (; i + 4 <= lanes; i += 4) {
      const __m256i t0 = _mm256_unpacklo_epi64(v[i], v[i + 1]);
      const __m256i t1 = _mm256_unpackhi_epi64(v[i], v[i + 1]);
      const __m256i t2 = _mm256_unpacklo_epi64(v[i + 2], v[i + 3]);
      const __m256i t3 = _mm256_unpackhi_epi64(v[i + 2], v[i + 3]);
      const std::size_t at = b * rate + 8 * i;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + at),
                          _mm256_permute2x128_si256(t0, t2, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + at),
                          _mm256_permute2x128_si256(t1, t3, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + at),
                          _mm256_permute2x128_si256(t0, t2, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[3] + at),
                          _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    for (; i < lanes; ++i)
      for (int j = 0; j < 4; ++j) std::memcpy(out[j] + b * rate + 8 * i, &k.s[4 * i + j], 8);
  }
}

}  // namespace quvar::pq
