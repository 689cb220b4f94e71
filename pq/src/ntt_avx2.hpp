#pragma once
// The register-pair shuffles of the AVX2 NTTs of Kyber and Dilithium. Their small layers pair
// coefficients inside a register: split() sorts a pair (A, B) into the low members X and the
// high members Y of its butterflies, in units of Bits bits (128, 64 or 32), and join() puts
// them back. Include only from units built for AVX2; the unnamed namespace keeps each unit's
// copy its own.
#include <immintrin.h>

namespace quvar::pq::simd {
namespace {

template <int Bits>
inline void split(__m256i a, __m256i b, __m256i& x, __m256i& y) {
  static_assert(Bits == 128 || Bits == 64 || Bits == 32);
  if constexpr (Bits == 128) {
    x = _mm256_permute2x128_si256(a, b, 0x20);
    y = _mm256_permute2x128_si256(a, b, 0x31);
  } else if constexpr (Bits == 64) {
    x = _mm256_unpacklo_epi64(a, b);
    y = _mm256_unpackhi_epi64(a, b);
  } else {
    x = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
    y = _mm256_blend_epi32(_mm256_srli_epi64(a, 32), b, 0xAA);
  }
}
template <int Bits>
inline void join(__m256i x, __m256i y, __m256i& a, __m256i& b) {
  split<Bits>(x, y, a, b);  // each shuffle is its own inverse
}

// One small layer over Pairs register pairs: butterfly(x, y, p) on pair p, fully unrolled so
// that p and the twiddle rows it selects are constants.
template <int Bits, int Pairs, class Butterfly>
[[gnu::always_inline]] inline void small_layer(__m256i* r, Butterfly butterfly) {
#pragma GCC unroll 32
  for (int p = 0; p < Pairs; ++p) {
    __m256i x, y;
    split<Bits>(r[2 * p], r[2 * p + 1], x, y);
    butterfly(x, y, p);
    join<Bits>(x, y, r[2 * p], r[2 * p + 1]);
  }
}

}  // namespace
}  // namespace quvar::pq::simd
